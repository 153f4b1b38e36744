#include "features/media/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include "features/media/encoders.hpp"
#include "features/media/inspect.hpp"
#include "features/media/scan.hpp"
#include "features/media/submit.hpp"

namespace tessary::media {

namespace {

std::vector<std::string> read_manual(const json::Value& data) {
  if (data.is_object()) {
    const json::Value* argv = nullptr;
    for (const auto& m : data.as_object()) {
      if (m.key != "argv") continue;
      if (argv) throw json::ReadError("duplicate field `argv`");
      argv = &m.value;
    }
    if (!argv) throw json::ReadError("missing field `argv`");
    return json::read<std::vector<std::string>>(*argv);
  }
  if (data.is_array()) {
    const auto& a = data.as_array();
    if (a.empty()) throw json::ReadError("invalid length 0, expected struct variant TaskIntent::Manual with 1 element");
    if (a.size() > 1) throw json::ReadError(fmt::format("invalid length {}, expected fewer elements in array", a.size()));
    return json::read<std::vector<std::string>>(a.front());
  }
  json::invalid_type(data, "struct variant TaskIntent::Manual");
}

MediaRequest from_tag(const json::Value& tag, const json::Value& data) {
  if (!tag.is_string()) json::invalid_type(tag, "variant identifier");
  if (tag.as_string() == "form") return MediaRequest{false, data, {}};
  if (tag.as_string() == "manual") return MediaRequest{true, {}, read_manual(data)};
  throw json::ReadError(fmt::format("unknown variant `{}`, expected `form` or `manual`", tag.as_string()));
}

}  // namespace

MediaRequest read_task_intent(const json::Value& v) {
  if (v.is_object()) {
    const json::Value* tag = nullptr;
    const json::Value* data = nullptr;
    for (const auto& m : v.as_object()) {
      if (m.key == "type") {
        if (tag) throw json::ReadError("duplicate field `type`");
        tag = &m.value;
      } else if (m.key == "data") {
        if (data) throw json::ReadError("duplicate field `data`");
        data = &m.value;
      }
    }
    if (!tag) throw json::ReadError("missing field `type`");
    if (!data) throw json::ReadError("missing field `data`");
    return from_tag(*tag, *data);
  }
  if (v.is_array() && v.as_array().size() == 2) return from_tag(v.as_array()[0], v.as_array()[1]);
  json::invalid_type(v, "adjacently tagged enum TaskIntent");
}

json::Value task_intent_value(const MediaRequest& request) {
  if (request.manual) {
    json::Array argv(request.argv.begin(), request.argv.end());
    return json::object({{"type", "manual"}, {"data", json::object({{"argv", json::Value(std::move(argv))}})}});
  }
  return json::object({{"type", "form"}, {"data", request.form}});
}

void register_media_commands(app::CommandTable& table) {
  table.add_sync("media_scan_inputs", [](app::Call& call) {
    auto inputs = call.arg<std::vector<std::string>>("inputs");
    bool include_subtitles = call.optional_arg<bool>("includeSubtitles").value_or(false);
    ScanResult scan = media_scan_inputs(inputs, include_subtitles);
    if (!scan.ok) throw app::CommandFailure(scan.error);
    return app::answer(scan.paths);
  });

  table.add_async("media_preview", [](app::Call& call) -> boost::asio::awaitable<std::string> {
    shell::AppHandle app = call.app();
    MediaRequest request = call.read_with("intent", read_task_intent);
    const std::optional<std::string> encoder = co_await pick_default_video_encoder(app);
    MediaCommand command = prepare_media_command(request, encoder);
    if (auto* error = std::get_if<MediaAdapterError>(&command)) throw app::CommandFailure(media_adapter_error_message(*error));
    co_return app::answer(app::command_preview(std::get<app::AdapterOutput>(command)));
  });

  table.add_async("inspect_media", [](app::Call& call) -> boost::asio::awaitable<std::string> {
    shell::AppHandle app = call.app();
    std::string path = call.arg<std::string>("path");
    auto inspected = co_await inspect_media(std::move(path), default_inspect_services());
    if (auto* failure = std::get_if<std::string>(&inspected)) throw app::CommandFailure(*failure);
    co_return app::answer(std::get<MediaInspection>(inspected));
  });
}

}  // namespace tessary::media
