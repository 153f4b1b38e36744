#pragma once
// Background jobs (music search, QR login): their id, the "job-state" event and the answer of a
// command that started one.
#include <cstdint>
#include <optional>
#include <string>

#include "core/deps/tool_name.hpp"
#include "base/json/codec.hpp"
#include "runtime/app.hpp"

namespace tessary::jobs {

enum class JobStateKind { running, completed, failed, canceled };
TESSARY_JSON_ENUM(JobStateKind, {JobStateKind::running, "running"}, {JobStateKind::completed, "completed"},
                  {JobStateKind::failed, "failed"}, {JobStateKind::canceled, "canceled"})

// The payload of "job-state".
struct JobState {
  std::string job_id;
  deps::ToolName tool = deps::ToolName::bbdown;
  JobStateKind state = JobStateKind::running;
  std::optional<std::int32_t> exit_code;
  std::string message;
};
TESSARY_JSON_RECORD(JobState, job_id, tool, state, exit_code, message)

struct JobIdResponse {
  std::string job_id;
};
TESSARY_JSON_RECORD(JobIdResponse, job_id)

// A new random UUID, version 4, lower-case hyphenated.
std::string new_uuid_v4();

// Emits "job-state"; a failing emit is ignored.
void emit_job_state(const runtime::AppHandle& app, const JobState& state);

}  // namespace tessary::jobs
