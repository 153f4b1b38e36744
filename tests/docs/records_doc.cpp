// Writes docs/records.md: the JSON form of every record and enumeration that a command reads or
// answers or an event carries, taken from the records' own descriptions.
//   docs_records            print the page
//   docs_records --check F  fail when F differs from the page
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "features/common/preview.hpp"
#include "core/deps/mirror_install.hpp"
#include "core/deps/installation.hpp"
#include "core/deps/mirror_status.hpp"
#include "core/deps/status.hpp"
#include "core/jobs/job_state.hpp"
#include "base/json/codec.hpp"
#include "core/settings/settings.hpp"
#include "core/task/model.hpp"
#include "features/aria2/intent.hpp"
#include "features/aria2/trackers.hpp"
#include "features/bilibili/intent.hpp"
#include "features/bilibili/login.hpp"
#include "features/media/inspect.hpp"
#include "features/media/intent.hpp"
#include "features/music/requests.hpp"
#include "features/music/results.hpp"
#include "features/network/adapter.hpp"
#include "features/network/intent.hpp"

namespace json = tessary::json;

namespace {

struct Page {
  std::map<std::string, std::string> sections;  // by type name
  std::set<std::string> pending;
  std::set<std::string> forms;  // read as feature forms: every key may be left out
};

std::string anchor(std::string_view name) {
  std::string out;
  for (char c : name) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

std::string link(std::string_view name) { return "[" + std::string(name) + "](#" + anchor(name) + ")"; }

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};

template <class T>
void describe(Page& page);

// The JSON type of a member, as a short text; records and enumerations become links and are
// described in their own section.
template <class T>
std::string shape(Page& page) {
  if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, double>) return "number";
  else if constexpr (std::is_integral_v<T>) return "integer (" + std::string(json::detail::int_name<T>()) + ")";
  else if constexpr (std::is_same_v<T, json::Value>) return "any JSON";
  else if constexpr (std::is_same_v<T, tessary::task::Timestamp>) return "string (RFC 3339, UTC)";
  else if constexpr (std::is_same_v<T, tessary::task::TaskIntent>) return link("TaskIntent");
  else if constexpr (std::is_same_v<T, tessary::music::JsonObject>) return "JSON object";
  else if constexpr (std::is_same_v<T, tessary::settings::DependencyPreference>)
    return "`\"system\"` or `\"managed\"` (any other name reads as `\"managed\"`)";
  else if constexpr (std::is_same_v<T, tessary::deps::ExecutableMap>)
    return "object of " + shape<tessary::deps::ToolName>(page) + " to string";
  else if constexpr (json::detail::is_optional<T>::value) return shape<typename T::value_type>(page) + " or null";
  else if constexpr (is_vector<T>::value) return "list of " + shape<typename T::value_type>(page);
  else if constexpr (is_map<T>::value) return "object of string to " + shape<typename T::mapped_type>(page);
  else {
    static_assert(json::detail::HasEnumTable<T> || boost::describe::has_describe_members<T>::value,
                  "a member type the page cannot describe");
    describe<T>(page);
    return link(json::detail::type_name<T>());
  }
}

template <class T>
void describe(Page& page) {
  const std::string name(json::detail::type_name<T>());
  if (page.sections.count(name) || page.pending.count(name)) return;
  page.pending.insert(name);
  std::ostringstream out;
  out << "## " << name << "\n\n";
  if constexpr (json::detail::HasEnumTable<T>) {
    out << "One of:";
    for (auto& [v, n] : tessary_json_enum_table(static_cast<T*>(nullptr))) out << " `\"" << n << "\"`";
    out << ".\n";
  } else if (page.forms.count(name)) {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    out << "A feature form: every key may be left out and keeps its default.\n\n";
    out << "| key | type | default |\n|---|---|---|\n";
    const T defaults{};
    boost::mp11::mp_for_each<Members>([&](auto d) {
      using F = std::remove_cvref_t<decltype(defaults.*d.pointer)>;
      out << "| `" << json::snake_to_camel(d.name) << "` | " << shape<F>(page) << " | `"
          << json::to_json(defaults.*d.pointer) << "` |\n";
    });
  } else {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    out << "| key | type | absent |\n|---|---|---|\n";
    boost::mp11::mp_for_each<Members>([&](auto d) {
      using F = std::remove_cvref_t<decltype(std::declval<T&>().*d.pointer)>;
      const std::string key = json::snake_to_camel(d.name);
      std::string absent;
      if (json::detail::skip_if_none<T>(key)) absent = "left out when null";
      else if (json::detail::defaulted<T>(key)) absent = "may be left out (default)";
      else if constexpr (json::detail::is_optional<F>::value) absent = "may be left out when read";
      out << "| `" << key << "` | " << shape<F>(page) << " | " << absent << " |\n";
    });
  }
  page.pending.erase(name);
  page.sections[name] = out.str();
}

std::string render() {
  Page page;
  page.forms = {"NetworkIntent", "MediaIntent", "BilibiliIntent", "Aria2Intent"};
  using namespace tessary;
  describe<features::CommandPreview>(page);
  describe<task::PoolDefinition>(page);
  describe<task::TaskRecord>(page);
  describe<task::TaskIdResponse>(page);
  describe<task::TaskIdsResponse>(page);
  describe<task::LogEventData>(page);
  describe<task::ProgressEventData>(page);
  describe<settings::AppSettings>(page);
  describe<settings::GeneralSettingsDraft>(page);
  describe<settings::LanguageChoice>(page);
  describe<deps::ToolName>(page);
  describe<deps::DependencyStatus>(page);
  describe<deps::MirrorStatusItem>(page);
  describe<deps::MirrorInstallOutcome>(page);
  describe<deps::DependencyDownloadProgress>(page);
  describe<jobs::JobState>(page);
  describe<jobs::JobIdResponse>(page);
  describe<network::NetworkIntent>(page);
  describe<network::ProbeKind>(page);
  describe<media::MediaIntent>(page);
  describe<media::MediaInspection>(page);
  describe<bilibili::BilibiliIntent>(page);
  describe<bilibili::LoginQrPayload>(page);
  describe<aria2::Aria2Intent>(page);
  describe<aria2::TrackerListResponse>(page);
  describe<music::MusicdlSearchRequest>(page);
  describe<music::MusicdlPlaylistRequest>(page);
  describe<music::MusicdlPreviewRequest>(page);
  describe<music::MusicdlSearchResponse>(page);

  std::ostringstream out;
  out << "# Records\n\n"
         "Generated by `docs_records` (tests/docs/records_doc.cpp) from the records' descriptions; do not\n"
         "edit by hand. After changing a record, rebuild and run\n"
         "`build/tests/docs_records > docs/records.md`.\n\n"
         "The JSON form of the records that the [commands](commands.md) read and answer and the\n"
         "[events](events.md) carry. Keys are written in this order. When read, a record also accepts an\n"
         "array of its fields in this order; unknown keys are skipped and a repeated key is an error.\n"
         "An enumeration is its name as a string (`{\"name\": null}` is read too).\n\n"
         "## TaskIntent\n\n"
         "What the user asked a feature to do: `{\"type\": \"form\", \"data\": <the feature's form>}` or\n"
         "`{\"type\": \"manual\", \"data\": {\"argv\": [string, ...]}}` (the user's own arguments for the tool).\n"
         "The form is the feature's intent record: [NetworkIntent](#networkintent),\n"
         "[MediaIntent](#mediaintent), [BilibiliIntent](#bilibiliintent) or [Aria2Intent](#aria2intent).\n"
         "A form is read leniently: keys it does not know are skipped, a repeated key sets its field\n"
         "again, and a missing one keeps the default shown.\n\n";
  for (auto& [name, text] : page.sections) out << text << "\n";
  std::string s = out.str();
  s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string page = render();
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream current;
    current << in.rdbuf();
    if (current.str() == page) return 0;
    std::cerr << argv[2] << " is not the page the records give; run `build/tests/docs_records > docs/records.md`\n";
    return 1;
  }
  std::cout << page;
  return 0;
}
