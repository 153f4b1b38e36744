#pragma once
// The yt-dlp adapter: pure operations that turn a web video intent into yt-dlp argument lists, a
// masked copy for display and storage, a task title, and the intent stored with the task.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/common/preview.hpp"
#include "base/json/codec.hpp"
#include "features/network/intent.hpp"

namespace tessary::network {

// yt-dlp's auxiliary tools; an absent or empty path means "not available".
struct YtdlpHelperPaths {
  std::optional<std::string> deno;
  std::optional<std::string> ffmpeg;
};

enum class NetworkFailureKind {
  missing_url,      // the form's address is blank
  invalid_intent,   // unreadable form, or a probe of a manual intent; `text` is the detail
  empty_argv,       // a manual list without a non-blank argument
  option_like_url,  // the form's address begins with "-" and would be read as an option
};
using NetworkFailure = features::AdapterFailure<NetworkFailureKind>;

// The display text of a failure in the current message locale.
std::string network_adapter_error_message(const NetworkFailure& failure);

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

// How redact_ytdlp_args masks the value of a secret option.
enum class SecretValue {
  whole,   // "***"
  header,  // "Name:value": the value masked when the name names a secret
};

struct SecretOption {
  std::string_view name;
  SecretValue value = SecretValue::whole;
};

// yt-dlp's options whose value is secret: the secret form option, the proxies, the credentials
// and the extra request headers ("--add-headers", also reached as "--add-header"). yt-dlp takes
// any unambiguous beginning of a long option, so these are found by their beginnings too.
inline constexpr std::array<SecretOption, 12> SECRET_YTDLP_OPTIONS = {{
    {"--proxy"},
    {"--username"},
    {"--password"},
    {"--twofactor"},
    {"--video-password"},
    {"--ap-username"},
    {"--ap-password"},
    {"--client-certificate-password"},
    {"--netrc-cmd"},
    {"--geo-verification-proxy"},
    {"--cn-verification-proxy"},
    {"--add-headers", SecretValue::header},
}};

// yt-dlp options that begin a secret option's name but are options of their own.
inline constexpr std::array<std::string_view, 3> YTDLP_OPTIONS_BEFORE_SECRET_ONES = {
    "--client-certificate", "--client-certificate-key", "--netrc"};

// yt-dlp's one-letter options: the secret ones (their value is masked), the others that take a
// value, and the switches (a group such as "-ip" is "-i" then "-p").
inline constexpr std::string_view SECRET_YTDLP_SHORT_OPTIONS = "up2";
inline constexpr std::string_view YTDLP_SHORT_OPTIONS_WITH_VALUE = "INrRaPoOfS";
inline constexpr std::string_view YTDLP_SHORT_SWITCHES = "hUi46wcqsgejJvCFnxk";

enum class ProbeKind { formats, metadata, cookie };
TESSARY_JSON_ENUM(ProbeKind, {ProbeKind::formats, "formats"}, {ProbeKind::metadata, "metadata"},
                  {ProbeKind::cookie, "cookie"})

// Appends the option and the trimmed value when the value is not blank.
void push_option_value(std::vector<std::string>& argv, std::string_view option, std::string_view value);
// Appends "--ffmpeg-location" and the FFmpeg path when there is one and the list names none,
// before a "--" (end of options) when the list has one.
void append_ffmpeg_location(std::vector<std::string>& argv, const YtdlpHelperPaths& tools);

// The argument list of a form (the program not included).
std::vector<std::string> ytdlp_args(const NetworkIntent& form, const YtdlpHelperPaths& tools);

// The candidate when it is an 11-character YouTube video id.
std::optional<std::string> youtube_video_id(std::string_view candidate);
// The YouTube video id named by an address, if any.
std::optional<std::string> youtube_id_of_url(std::string_view trimmed_url);
// The title of a form task, in the current message locale, with URL secrets masked.
std::string network_form_title(const NetworkIntent& form);

// `default_dir` is where a download goes when the form's folder is blank (a manual command runs
// in it): the user's default output folder; none leaves the folder to yt-dlp.
features::AdapterResult<NetworkFailureKind> prepare_network_command(
    const NetworkTaskIntent& intent, const YtdlpHelperPaths& tools,
    const std::optional<std::string>& default_dir = std::nullopt);
util::Result<std::vector<std::string>, NetworkFailure> ytdlp_probe_args(const NetworkTaskIntent& intent,
                                                                        const YtdlpHelperPaths& tools, ProbeKind kind);

// yt-dlp's options whose value is a command line or arguments for another program: the header
// values written in them ("-H 'X-Ticket: t'", "--header=...", "-headers ...") are masked as
// headers.
inline constexpr std::array<std::string_view, 6> YTDLP_COMMAND_OPTIONS = {
    "--exec", "--postprocessor-args", "--ppa", "--extractor-args", "--downloader-args", "--external-downloader-args"};

// The text of a command line with the values of the header options in it masked by
// redaction::redact_header_lines, quotes and blanks kept; then redaction::redact_text.
std::string redact_embedded_headers(std::string_view text);

// The masked copy of an argument list (same length): the values of SECRET_YTDLP_OPTIONS (and of
// their unambiguous beginnings and the secret one-letter options) masked, the values of
// YTDLP_COMMAND_OPTIONS through redact_embedded_headers, every other argument through
// redaction::redact_text. After "--" every argument is a plain text.
std::vector<std::string> redact_ytdlp_args(const std::vector<std::string>& argv);

// The intent stored with a task: the proxy emptied, every other text through redact_text.
NetworkTaskIntent redact_network_intent(const NetworkTaskIntent& intent);

// A yt-dlp configuration file ("--config-locations") holding the arguments, one per line, each
// quoted for yt-dlp's reader.
std::string ytdlp_config_text(const std::vector<std::string>& argv);

}  // namespace tessary::network
