#pragma once
// The yt-dlp adapter: pure operations that turn a web video intent into yt-dlp argument lists, a
// masked copy for display and storage, a task title, and the intent stored with the task.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/preview.hpp"
#include "core/json/codec.hpp"
#include "features/network/intent.hpp"

namespace tessary::network {

// yt-dlp's auxiliary tools; an absent or empty path means "not available".
struct YtdlpHelperPaths {
  std::optional<std::string> deno;
  std::optional<std::string> ffmpeg;
};

struct NetworkAdapterError {
  enum class Kind {
    missing_url,      // the form's address is blank
    invalid_intent,   // unreadable form, or a probe of a manual intent; `text` is the detail
    empty_argv,       // a manual list without a non-blank argument
    option_like_url,  // the form's address begins with "-" and would be read as an option
  };
  Kind kind = Kind::missing_url;
  std::string text;
  friend bool operator==(const NetworkAdapterError&, const NetworkAdapterError&) = default;
};

// The display text of an error in the current message locale.
std::string network_adapter_error_message(const NetworkAdapterError& error);

template <class T>
using AdapterResult = std::variant<T, NetworkAdapterError>;

struct FieldOption {
  std::string_view field;   // JSON key of the form
  std::string_view option;  // yt-dlp option, empty for url and mode
  bool secret = false;
};

inline constexpr std::array<FieldOption, 18> NETWORK_FIELD_OPTIONS = {{
    {"url", "", false},
    {"mode", "", false},
    {"outputTemplate", "-o", false},
    {"outputDirectory", "-P", false},
    {"proxy", "--proxy", true},
    {"format", "-f", false},
    {"audioFormat", "--audio-format", false},
    {"subtitleLanguages", "--sub-langs", false},
    {"cookiesFile", "--cookies", false},
    {"playlistItems", "-I", false},
    {"retries", "--retries", false},
    {"concurrentFragments", "--concurrent-fragments", false},
    {"noPlaylist", "--no-playlist", false},
    {"embedMetadata", "--embed-metadata", false},
    {"embedThumbnail", "--embed-thumbnail", false},
    {"embedSubtitles", "--embed-subs", false},
    {"writeInfoJson", "--write-info-json", false},
    {"verbose", "--verbose", false},
}};

// The options whose value redact_ytdlp_args masks: the secret form option and yt-dlp's
// password-like options.
inline constexpr std::array<std::string_view, 9> SECRET_YTDLP_OPTIONS = {
    "--proxy",          "--password", "-p", "--video-password", "--ap-password", "--client-certificate-password",
    "--twofactor",      "-2",         "--geo-verification-proxy"};

enum class ProbeKind { formats, metadata, cookie };
TESSARY_JSON_ENUM(ProbeKind, {ProbeKind::formats, "formats"}, {ProbeKind::metadata, "metadata"},
                  {ProbeKind::cookie, "cookie"})

// Appends the option and the trimmed value when the value is not blank.
void push_option_value(std::vector<std::string>& argv, std::string_view option, std::string_view value);
// Appends "--ffmpeg-location" and the FFmpeg path when there is one and the list names none.
void append_ffmpeg_location(std::vector<std::string>& argv, const YtdlpHelperPaths& tools);

// The argument list of a form (the program not included).
std::vector<std::string> ytdlp_args(const NetworkIntent& form, const YtdlpHelperPaths& tools);

// The candidate when it is an 11-character YouTube video id.
std::optional<std::string> youtube_video_id(std::string_view candidate);
// The YouTube video id named by an address, if any.
std::optional<std::string> youtube_id_of_url(std::string_view trimmed_url);
// The title of a form task, in the current message locale, with URL secrets masked.
std::string network_form_title(const NetworkIntent& form);

AdapterResult<app::AdapterOutput> prepare_network_command(const NetworkTaskIntent& intent,
                                                          const YtdlpHelperPaths& tools);
AdapterResult<std::vector<std::string>> ytdlp_probe_args(const NetworkTaskIntent& intent,
                                                         const YtdlpHelperPaths& tools, ProbeKind kind);

// The masked copy of an argument list (same length): values of SECRET_YTDLP_OPTIONS as "***",
// URL credentials and secret query values masked.
std::vector<std::string> redact_ytdlp_args(const std::vector<std::string>& argv);

// The intent stored with a task: the proxy emptied and URL secrets masked.
NetworkTaskIntent redact_network_intent(const NetworkTaskIntent& intent);

}  // namespace tessary::network
