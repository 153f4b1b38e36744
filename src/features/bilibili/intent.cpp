#include "features/bilibili/intent.hpp"

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <fmt/format.h>

namespace tessary::bilibili {

namespace {

// Object by key, array by position, each field through its own codec. The first wrong value
// ends the reading with the codec's text.
BilibiliIntent read_form(const json::Value& form) {
  using Members = boost::describe::describe_members<BilibiliIntent, boost::describe::mod_public>;
  constexpr std::size_t count = boost::mp11::mp_size<Members>::value;
  const auto& keys = json::detail::RecordKeys<BilibiliIntent>::get();
  BilibiliIntent record{};
  if (form.is_object()) {
    for (const auto& member : form.as_object()) {
      std::size_t i = 0;
      boost::mp11::mp_for_each<Members>([&](auto d) {
        if (member.key == keys.keys[i]) {
          using F = std::remove_cvref_t<decltype(record.*d.pointer)>;
          record.*d.pointer = json::Codec<F>::read(member.value);
        }
        ++i;
      });
    }
    return record;
  }
  if (form.is_array()) {
    const auto& entries = form.as_array();
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members>([&](auto d) {
      using F = std::remove_cvref_t<decltype(record.*d.pointer)>;
      if (i < entries.size()) record.*d.pointer = json::Codec<F>::read(entries[i]);
      ++i;
    });
    if (entries.size() > count)
      throw json::ReadError(fmt::format("invalid length {}, expected fewer elements in array", entries.size()));
    return record;
  }
  json::invalid_type(form, "struct BilibiliIntent");
}

std::vector<std::string> read_manual(const json::Value& data) {
  if (data.is_object()) {
    const json::Value* argv = nullptr;
    for (const auto& m : data.as_object()) {
      if (m.key != "argv") continue;
      if (argv) throw json::ReadError("duplicate field `argv`");
      argv = &m.value;
    }
    if (!argv) throw json::ReadError("missing field `argv`");
    return json::read<std::vector<std::string>>(*argv);
  }
  if (data.is_array()) {
    const auto& a = data.as_array();
    if (a.empty()) throw json::ReadError("invalid length 0, expected struct variant TaskIntent::Manual with 1 element");
    if (a.size() > 1) throw json::ReadError(fmt::format("invalid length {}, expected fewer elements in array", a.size()));
    return json::read<std::vector<std::string>>(a.front());
  }
  json::invalid_type(data, "struct variant TaskIntent::Manual");
}

TaskIntent from_tag(const json::Value& tag, const json::Value& data) {
  if (!tag.is_string()) json::invalid_type(tag, "variant identifier");
  if (tag.as_string() == "form") return TaskIntent::form(data);
  if (tag.as_string() == "manual") return TaskIntent::manual(read_manual(data));
  throw json::ReadError(fmt::format("unknown variant `{}`, expected `form` or `manual`", tag.as_string()));
}

}  // namespace

BilibiliIntentRead read_bilibili_intent(const json::Value& form) {
  BilibiliIntentRead out;
  try {
    out.intent = read_form(form);
  } catch (const json::ReadError& e) {
    out.error = e.what();
  }
  return out;
}

TaskIntent read_task_intent(const json::Value& v) {
  if (v.is_object()) {
    const json::Value* tag = nullptr;
    const json::Value* data = nullptr;
    for (const auto& m : v.as_object()) {
      if (m.key == "type") {
        if (tag) throw json::ReadError("duplicate field `type`");
        tag = &m.value;
      } else if (m.key == "data") {
        if (data) throw json::ReadError("duplicate field `data`");
        data = &m.value;
      }
    }
    if (!tag) throw json::ReadError("missing field `type`");
    if (!data) throw json::ReadError("missing field `data`");
    return from_tag(*tag, *data);
  }
  if (v.is_array() && v.as_array().size() == 2) return from_tag(v.as_array()[0], v.as_array()[1]);
  json::invalid_type(v, "adjacently tagged enum TaskIntent");
}

json::Value task_intent_value(const TaskIntent& intent) {
  if (const auto* manual = std::get_if<TaskIntent::Manual>(&intent.value)) {
    json::Array argv(manual->argv.begin(), manual->argv.end());
    return json::object({{"type", "manual"}, {"data", json::object({{"argv", json::Value(std::move(argv))}})}});
  }
  return json::object({{"type", "form"}, {"data", std::get<json::Value>(intent.value)}});
}

}  // namespace tessary::bilibili
