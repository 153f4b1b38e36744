/*
 * Gathers the commands of the shell, the core parts and the features into one table, built on
 * first use, in which dispatch_command looks up each call by name.
 */
#include "app/dispatcher.hpp"
#include "core/deps/commands.hpp"
#include "core/settings/commands.hpp"
#include "core/task/commands.hpp"
#include "core/task/model.hpp"
#include "core/update/commands.hpp"
#include "features/bilibili/commands.hpp"
#include "features/media/commands.hpp"
#include "features/aria2/commands.hpp"
#include "features/music/commands.hpp"
#include "features/network/commands.hpp"

namespace tessary::app {

namespace {

void register_shell_commands(runtime::CommandTable& table) {
  table.add_sync("pool_definitions", [](runtime::Call& call) {
    // Read on each call rather than at registration, since the table is built without an app at
    // hand.
    auto caps = call.state<task::PoolCapacities>("caps");
    std::vector<task::PoolDefinition> pools = {{task::Pool::download, caps->download},
                                               {task::Pool::local, caps->local}};
    return runtime::answer(pools);
  });
}

runtime::CommandTable build() {
  runtime::CommandTable table;
  register_shell_commands(table);
  task::register_task_commands(table);
  settings::register_settings_commands(table);
  deps::register_deps_commands(table);
  media::register_media_commands(table);
  network::register_network_commands(table);
  bilibili::register_bilibili_commands(table);
  aria2::register_aria2_commands(table);
  music::register_music_commands(table);
  update::register_update_commands(table);
  return table;
}

}  // namespace

const runtime::CommandTable& command_table() {
  // Built once, even when threads race to the first call, and const from then on. It has to stay
  // in place: run_async holds a pointer to its command while the coroutine is suspended.
  static const runtime::CommandTable table = build();
  return table;
}

}  // namespace tessary::app
