#pragma once
// The shell core shared by both faces: the application object that commands receive as `app`,
// typed shared state, the shared asynchronous runtime, the blocking pool, event emission and the
// exit request. A face (window or HTTP host) supplies the event-loop thread and the delivery of
// event frames to the page.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/json/value.hpp"
#include "runtime/frame_queue.hpp"

namespace tessary::runtime {

namespace asio = boost::asio;

class App;
using AppHandle = std::shared_ptr<App>;

// The outcome of one call: a success with its JSON text, or a failure with a JSON value (this
// program always fails with one JSON string).
struct Outcome {
  bool ok = true;
  std::string json;  // the answer's JSON text, or the failure value's JSON text

  static Outcome success(std::string json_text) { return {true, std::move(json_text)}; }
  static Outcome failure_text(std::string_view text);  // a failure string, JSON-quoted here
};

using Responder = std::function<void(Outcome)>;

// How an emitted event may be treated when a page lags behind: kept (the default), merged with
// the newer event of the same key, or dropped.
struct EmitHint {
  Delivery delivery = Delivery::keep;
  std::string_view key;  // merge only: events with equal keys replace each other
};

// What a face learns about one frame: its delivery and, for merging, a key that is unique per
// listener.
struct FrameHint {
  Delivery delivery = Delivery::keep;
  std::string key;
};

// One call of the page as the shell hands it over.
struct Invocation {
  std::string name;
  std::optional<json::Value> args;  // none: the call carried raw bytes
  AppHandle app;
  Responder respond;  // takes exactly one outcome; safe to call from any thread
};

// What a face provides to the core.
struct FaceHooks {
  // Runs a function on the event-loop thread, in order.
  std::function<void(std::function<void()>)> post_main;
  // Delivers one event frame (its JSON text) to the page. Called in emission order.
  std::function<void(const std::string& frame)> deliver_frame;
  // Ends the application with this exit code.
  std::function<void(int code)> exit;
  // When set, used instead of deliver_frame: the frame with how it may be merged or dropped.
  std::function<void(std::string frame, const FrameHint& hint)> deliver_hinted_frame;
};

// Locations that a face may override for tests (the test host reads them from TESSARY_* variables).
struct Endpoints {
  std::map<std::string, std::string> values;  // e.g. "mirror" -> base URL
  bool allow_loopback_http = false;
  std::optional<std::string> get(const std::string& key) const;
};

class App : public std::enable_shared_from_this<App> {
 public:
  App(FaceHooks hooks, Endpoints endpoints);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The shared multi-threaded runtime (asynchronous commands, the task engine, pumps, jobs).
  asio::io_context& runtime() { return runtime_; }
  // A pool for blocking work (network transfers, directory walks, blocking waits).
  asio::thread_pool& blocking() { return blocking_; }
  void post_main(std::function<void()> fn) { hooks_.post_main(std::move(fn)); }

  // Emits an event to every listener of `event`; `payload_json` is the payload's JSON text.
  // Safe from any thread; frames reach the page in emission order (less what the hint lets a
  // lagging page skip).
  void emit(std::string_view event, std::string_view payload_json, EmitHint hint = {});
  // True when the page listens to `event`.
  bool has_listener(std::string_view event) const;
  // Registers a page listener; returns its id.
  std::uint64_t listen(std::string event);
  void unlisten(std::uint64_t id);
  // Drops every listener: the page that registered them is gone. Frames emitted from then on
  // reach only the listeners of the page that follows.
  void unlisten_all();

  // Typed shared state: one value per type, never replaced.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  void request_exit(int code) { hooks_.exit(code); }
  const Endpoints& endpoints() const { return endpoints_; }

  // Stops the runtime and joins its threads.
  void stop_runtime();

 private:
  FaceHooks hooks_;
  Endpoints endpoints_;
  asio::io_context runtime_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  asio::thread_pool blocking_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

  mutable std::mutex listeners_mutex_;  // also orders frame delivery
  std::multimap<std::string, std::uint64_t, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace tessary::runtime
