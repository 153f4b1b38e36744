#pragma once
// The task model's enumerations shared by every subsystem.
#include "core/json/codec.hpp"

namespace tessary::task {

enum class TaskStatus { queued, running, canceling, success, failed, canceled, interrupted };
TESSARY_JSON_ENUM(TaskStatus, {TaskStatus::queued, "queued"}, {TaskStatus::running, "running"},
                  {TaskStatus::canceling, "canceling"}, {TaskStatus::success, "success"},
                  {TaskStatus::failed, "failed"}, {TaskStatus::canceled, "canceled"},
                  {TaskStatus::interrupted, "interrupted"})

enum class Pool { download, local };
TESSARY_JSON_ENUM(Pool, {Pool::download, "download"}, {Pool::local, "local"})

enum class Feature { bilibili, network, aria2, media, music };
TESSARY_JSON_ENUM(Feature, {Feature::bilibili, "bilibili"}, {Feature::network, "network"},
                  {Feature::aria2, "aria2"}, {Feature::media, "media"}, {Feature::music, "music"})

enum class LogStream { stdout_, stderr_, system };
TESSARY_JSON_ENUM(LogStream, {LogStream::stdout_, "stdout"}, {LogStream::stderr_, "stderr"},
                  {LogStream::system, "system"})

inline bool is_finished(TaskStatus s) {
  return s == TaskStatus::success || s == TaskStatus::failed || s == TaskStatus::canceled ||
         s == TaskStatus::interrupted;
}
inline bool is_active(TaskStatus s) { return !is_finished(s); }

// The capacities of the two pools, shared as the state `caps`.
struct PoolCapacities {
  std::size_t download = 3;
  std::size_t local = 4;
};

struct PoolDefinition {
  Pool pool = Pool::download;
  std::size_t capacity = 0;
};
TESSARY_JSON_RECORD(PoolDefinition, pool, capacity)

}  // namespace tessary::task
