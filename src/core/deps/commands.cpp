#include "core/deps/commands.hpp"

#include "core/deps/encoders.hpp"
#include "core/deps/mirror_install.hpp"
#include "core/deps/mirror_status.hpp"
#include "core/deps/status.hpp"
#include "core/deps/task_source.hpp"
#include "core/deps/terminal_install.hpp"

namespace tessary::deps {

void register_deps_commands(runtime::CommandTable& table) {
  table.add_async("dependency_status", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    co_return runtime::answer(co_await dependency_status(app));
  });

  table.add_async("ffmpeg_encoders", [](runtime::Call&) -> boost::asio::awaitable<std::string> {
    auto list = co_await ffmpeg_encoders();
    if (list.error) throw runtime::CommandFailure(*list.error);
    co_return runtime::answer(list.names);
  });

  table.add_async("dependency_mirror_status", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    auto items = co_await dependency_mirror_status(call.app());
    if (!items) throw runtime::CommandFailure(items.error());
    co_return runtime::answer(*items);
  });

  table.add_async("dependency_install", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto tool = call.arg<ToolName>("tool");
    if (auto opened = co_await dependency_install(app, tool); !opened) throw runtime::CommandFailure(opened.error());
    co_return runtime::answer_null();
  });

  table.add_async("dependency_install_mirror", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    std::shared_ptr<task::TaskHub> hub = call.state<task::TaskHub>("hub");
    TaskSnapshotSource tasks = hub_snapshot_source(*hub);
    auto tools = call.arg<std::vector<ToolName>>("tools");
    auto outcomes = co_await dependency_install_mirror(app, std::move(tasks), std::move(tools));
    if (!outcomes) throw runtime::CommandFailure(outcomes.error());
    co_return runtime::answer(*outcomes);
  });
}

}  // namespace tessary::deps
