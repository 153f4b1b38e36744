#pragma once
// The web video commands: network_preview, network_submit, network_probe.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/command_table.hpp"
#include "base/util/result.hpp"
#include "features/common/preview.hpp"
#include "core/deps/tool_name.hpp"
#include "features/network/adapter.hpp"
#include "platform/process.hpp"

namespace tessary::network {

// What the commands take from the tool manager; the defaults ask it.
struct NetworkServices {
  std::function<std::optional<std::filesystem::path>(deps::ToolName)> resolve_tool;
  std::function<std::string()> child_tool_path;
  // Whether the yt-dlp in use accepts "--js-runtimes" (see ytdlp_takes_js_runtimes).
  bool ytdlp_accepts_js_runtimes = true;
  // Where a download goes when the form leaves the folder blank; unset or none: yt-dlp's choice.
  std::function<std::optional<std::string>()> default_output_dir;
};
NetworkServices default_network_services();

// Whether the yt-dlp in use accepts "--js-runtimes": asked of yt-dlp only when Deno is found and
// yt-dlp is too; true when there is nothing to ask.
boost::asio::awaitable<bool> ytdlp_takes_js_runtimes(const NetworkServices& services);

// Deno and FFmpeg as the tool manager finds them (Deno only when yt-dlp accepts
// "--js-runtimes"); never fails.
YtdlpHelperPaths resolve_ytdlp_helpers(const NetworkServices& services);

// The preview, or the failure text.
util::Result<features::CommandPreview> network_preview(const NetworkTaskIntent& intent,
                                                       const NetworkServices& services);

// Everything a submission hands to the task engine.
struct NetworkSubmitPlan {
  features::AdapterOutput output;
  std::filesystem::path program;                     // the resolved yt-dlp
  std::optional<std::filesystem::path> working_dir;  // none when the adapter gives none
  std::string env_path;                              // PATH of the child
  NetworkTaskIntent stored_intent;                   // secrets masked
};

// The steps of network_submit before the hand-over, in their order: helpers, adapter (an invalid
// form is answered before yt-dlp is looked up), yt-dlp. The failure text, or the plan.
util::Result<NetworkSubmitPlan> plan_network_submit(const NetworkTaskIntent& intent, const NetworkServices& services);

// The probe's process (yt-dlp, its arguments and PATH), or the failure text.
util::Result<platform::ProcessOptions> plan_network_probe(const NetworkTaskIntent& intent, ProbeKind kind,
                                                          const NetworkServices& services);

// Arguments of a yt-dlp run that hold secrets, moved into a configuration file of the user's own
// (0600, in a private temporary folder) so that the command line, which every local user can
// read, shows none of them; the addresses after "--", when they hold a secret, go into a batch
// file beside it (yt-dlp reads the configuration before its command line, so "--" cannot go
// there). Nothing when the list holds no secret (its masked copy equals it) or the files cannot be
// written; the arguments then stay on the command line.
struct YtdlpConfigMove {
  std::vector<std::string> argv;    // "--config-locations", the file, and "--batch-file" and its
                                    // file or what stays after "--"
  std::filesystem::path folder;     // to remove once the run has ended
  std::vector<std::string> hidden;  // what the moved arguments hide (see TaskSpec::hidden_values)
};
std::optional<YtdlpConfigMove> move_ytdlp_args_to_config(const std::vector<std::string>& argv);

// Refuses, with a translated text, a list whose addresses after "--" hold a secret but cannot go
// into a batch file (one that is not one line, or begins as a comment, or the list names a batch
// file of its own).
util::Result<> check_ytdlp_addresses(const std::vector<std::string>& argv);

void register_network_commands(runtime::CommandTable& table);

}  // namespace tessary::network
