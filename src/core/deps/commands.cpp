#include "core/deps/commands.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/deps/encoders.hpp"
#include "core/deps/status.hpp"

namespace tessary::deps {

void register_deps_commands(app::CommandTable& table) {
  table.add_async("dependency_status", [](app::Call&) -> boost::asio::awaitable<std::string> {
    co_return app::answer(co_await dependency_status());
  });

  table.add_async("ffmpeg_encoders", [](app::Call&) -> boost::asio::awaitable<std::string> {
    auto list = co_await ffmpeg_encoders();
    if (list.error) throw app::CommandFailure(*list.error);
    co_return app::answer(list.names);
  });
}

}  // namespace tessary::deps
