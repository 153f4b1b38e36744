#pragma once
// The "PR Smart Compat" submission up to the queue: tools, the expanded and sorted file list,
// one ffprobe probe and plan per file (one after the other), and the output folders. All or
// nothing: the first failure ends it and leaves no planned entry.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "base/util/result.hpp"
#include "core/task/hub.hpp"
#include "features/media/paths.hpp"
#include "features/media/pr_plan.hpp"
#include "features/media/query.hpp"

namespace tessary::media {

struct PrEntry {
  PrPlan plan;
  json::Value intent_form;  // {"prCompatible": true, "input": ..., "outputDirectory": ...}
};

struct PrSubmitPlan {
  std::string ffmpeg;            // the program of every task
  std::vector<PrEntry> entries;  // in queue order
};

struct PrSubmitServices {
  std::function<std::optional<std::string>()> resolve_ffmpeg;
  std::function<std::optional<std::string>()> resolve_ffprobe;
  std::function<std::string()> search_path;  // PATH of the probes
  runtime::AsyncSemaphore* limit = nullptr;  // the process-wide limit when null
  std::chrono::steady_clock::duration time_limit = media_query_timeout;
  PathStyle style = native_path_style;
};

PrSubmitServices default_pr_submit_services();

// The plan, or the first failure (then nothing may be queued).
boost::asio::awaitable<util::Result<PrSubmitPlan>> plan_pr_submit(const std::vector<std::string>& inputs,
                                                                  const std::optional<std::string>& output_directory,
                                                                  const PrSubmitServices& services);

// One media task spec per entry, in order.
std::vector<task::TaskSpec> pr_task_specs(std::vector<PrEntry> entries, const std::string& ffmpeg,
                                          const std::string& env_path);

// Each input expanded in order (a folder to its media files, a file to itself), then sorted by
// path components and cleared of repeated paths; or the failure message.
util::Result<std::vector<std::string>> expand_pr_inputs(const std::vector<std::string>& inputs,
                                                        PathStyle style = native_path_style);

// Component-wise path order (either separator under the Windows style), each component by bytes.
int compare_path_components(std::string_view a, std::string_view b, PathStyle style = native_path_style);

// The probe's command line.
std::vector<std::string> stream_probe_arguments(const std::string& file);

// One probe under the shared limit: the file's streams, or the failure message.
boost::asio::awaitable<util::Result<StreamProbe>> probe_streams(const std::string& ffprobe, const std::string& file,
                                                                const PrSubmitServices& services);

// The intent stored with a PR task.
json::Value pr_intent_form(const std::string& input, const std::optional<std::string>& output_directory);

}  // namespace tessary::media
