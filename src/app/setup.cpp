#include "app/setup.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <tuple>

#include "core/deps/staging.hpp"
#include "core/i18n/locale.hpp"
#include "core/settings/settings.hpp"
#include "core/task/events.hpp"
#include "core/task/hub.hpp"
#include "core/task/model.hpp"
#include "core/task/store.hpp"
#include "core/update/install.hpp"
#include "base/util/fs.hpp"
#include "features/music/sessions.hpp"
#include "platform/cpu.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runtime/exit.hpp"

namespace tessary::app {

namespace {
// How long the program's end waits for its tasks to report back and their rows to be written.
constexpr std::chrono::seconds kEndTasksAtExit{4};
}  // namespace

util::Result<> setup(const runtime::AppHandle& app) {
  // A log or store that reaches the file size limit fails as on a full disk; the program goes on.
  platform::fail_writes_past_the_file_size_limit();
  auto data = settings::app_data_dir();
  if (!data) return std::move(data).failure();
  const auto& dir = *data;

  // One instance per application-data folder: a second one would take over the first one's tasks.
  auto locked = platform::lock_instance(dir / ".instance.lock");
  if (!locked) return std::move(locked).failure();
  if (!*locked) return util::failure("another instance of Tessary is already running with this data folder");

  // However the program ends, no tool it started outlives it; the tasks are ended and their rows
  // written first (set once the engine runs), so that no task is stored as failed for being killed.
  auto end_tasks = std::make_shared<std::function<void()>>();
  runtime::add_exit_hook([end_tasks] {
    if (*end_tasks) (*end_tasks)();
    platform::kill_all_process_groups();
  });

  // Files that hand a tool its secrets, and other temporary files, live in a folder of the
  // program's own: what a crash left there goes now (a second instance cannot be using it).
  util::remove_path_quietly(dir / "temp");
  util::set_private_temp_root(dir / "temp");

  update::remove_update_leftovers(app);
  // What a crash left half-written: a settings save and mirror installations.
  settings::remove_save_leftovers(dir);
  deps::sweep_staging_folders(dir);
  i18n::apply_language(settings::load_settings().language);
  // Downloads/Tessary is made for the user to find; a folder that cannot be made is reported by
  // the task that would write into it.
  std::ignore = settings::default_output_dir();
  // Session folders an earlier run left only take room: start-up goes on, and the next start
  // sweeps again.
  std::ignore = music::sweep_music_sessions();

  auto store = task::open_task_store(dir / "tasks.db");
  if (!store.ok()) return std::move(store).failure();
  const auto logs = dir / "logs";
  task::prune_old_tasks(*store.value(), task::Timestamp::now(), task::kRetentionSeconds, logs);
  task::sweep_orphan_logs(*store.value(), logs);

  std::size_t local = platform::logical_processor_count();
  if (local == 0) local = 4;
  auto sink = task::make_task_event_sink(app);
  auto hub = task::start_task_hub(std::move(store.value()), std::move(sink), 3, local, logs, app);
  // The program's end: the tasks ended as shutdown_app ends them, every row written (a finished
  // task whose status could not be written yet gets one more try).
  *end_tasks = [hub] { task::end_tasks_at_exit(hub, kEndTasksAtExit); };

  app->manage(std::make_shared<task::TaskHub>(std::move(hub)));
  app->manage(std::make_shared<task::PoolCapacities>(task::PoolCapacities{3, local}));
  app->manage(std::make_shared<music::MusicSessionRegistry>());
  // Started: a version that an update started tells the previous one, which then ends.
  update::confirm_started(app);
  return {};
}

}  // namespace tessary::app
