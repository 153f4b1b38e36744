#include "runtime/app.hpp"

#include <algorithm>

#include "base/json/value.hpp"

namespace tessary::runtime {

Outcome Outcome::failure_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return {false, std::move(out)};
}

std::optional<std::string> Endpoints::get(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

namespace {
unsigned runtime_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 2u, 8u);
}
}  // namespace

App::App(FaceHooks hooks, Endpoints endpoints)
    : hooks_(std::move(hooks)), endpoints_(std::move(endpoints)), blocking_(16) {
  work_.emplace(runtime_.get_executor());
  unsigned n = runtime_threads();
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { runtime_.run(); });
}

App::~App() { stop_runtime(); }

void App::stop_runtime() {
  if (work_) {
    work_.reset();
    runtime_.stop();
    for (auto& t : threads_)
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
      else if (t.joinable()) t.detach();
    blocking_.stop();
    blocking_.join();
  }
}

void App::emit(std::string_view event, std::string_view payload_json, EmitHint hint) {
  std::lock_guard lock(listeners_mutex_);
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) {
    std::string frame = "{\"event\":";
    json::write_string(frame, event);
    frame += ",\"id\":";
    frame += std::to_string(it->second);
    frame += ",\"payload\":";
    frame += payload_json;
    frame += '}';
    if (hooks_.deliver_hinted_frame) {
      FrameHint h{hint.delivery, {}};
      if (hint.delivery == Delivery::merge) {
        h.key = std::to_string(it->second);
        h.key += ':';
        h.key += hint.key;
      }
      hooks_.deliver_hinted_frame(std::move(frame), h);
    } else if (hooks_.deliver_frame) {
      hooks_.deliver_frame(frame);
    }
  }
}

bool App::has_listener(std::string_view event) const {
  std::lock_guard lock(listeners_mutex_);
  return listeners_.find(event) != listeners_.end();
}

std::uint64_t App::listen(std::string event) {
  std::lock_guard lock(listeners_mutex_);
  std::uint64_t id = next_listener_++;
  listeners_.emplace(std::move(event), id);
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
    if (it->second == id) {
      listeners_.erase(it);
      return;
    }
}

void App::unlisten_all() {
  std::lock_guard lock(listeners_mutex_);
  listeners_.clear();
}

}  // namespace tessary::runtime
