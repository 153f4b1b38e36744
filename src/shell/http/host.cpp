#include "shell/http/host.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <list>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <tuple>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "core/task/test_hooks.hpp"
#include "base/json/value.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "runtime/acl.hpp"
#include "runtime/assets.hpp"
#include "runtime/builtins.hpp"
#include "runtime/context.hpp"
#include "runtime/exit.hpp"
#include "runtime/frame_queue.hpp"
#include "shell/common/protocol.hpp"
#include "runtime/private_folder.hpp"

extern char** environ;

namespace tessary::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using runtime::Invocation;
using runtime::Outcome;

namespace {

constexpr std::string_view kPageOrigin = "http://tessary.localhost";

// What one client may hold. Tests may lower them through TESSARY_HTTP_* variables.
struct Limits {
  // Open connections for calls. Well below the 1,024 descriptors a process has by default, so the
  // tasks' pipes and files always find room; far above what a browser opens to one host (six per
  // page).
  std::size_t max_connections = 128;
  // Event streams, counted apart from the connections for calls: a stream never goes idle, so
  // streams must not take the room that calls need. One per page.
  std::size_t max_event_streams = 64;
  // A connection waiting for its next request; at the cap idle ones are closed first anyway.
  std::chrono::milliseconds idle_timeout{60'000};
  // A request's head (request line and headers) once its first byte arrived: a client sends it at
  // once, so a connection that stalls there is closed soon (and first, after idle ones, when the
  // connections run out).
  std::chrono::milliseconds head_timeout{5'000};
  // A request's body once its head was taken: the same, as a caller sends it at once too.
  std::chrono::milliseconds body_timeout{5'000};
  // Writing an answer.
  std::chrono::milliseconds request_timeout{30'000};
};

// The longest request body taken. The largest calls the page makes are a music playlist or
// download with the music form (its JSON fields may hold a cookie header for each of the 54
// sources: about 500 KiB) and a media conversion of a scanned folder (about 100 bytes a file:
// 530 KiB for 5,000 files). A longer body is refused on its head.
constexpr std::uint64_t kMaxBodyBytes = std::uint64_t{4} << 20;

// What one event stream may hold of frames waiting for its reader and frames being written to it,
// so that 64 streams that read nothing hold 64 MiB at most. A line as long as a tool may print
// (cut at 1 MiB) still reaches a reader that keeps up, as an empty queue takes any frame; a
// reader that lags misses it, as it misses other lines (the log file has them all).
constexpr std::size_t kStreamQueueBytes = std::size_t{1} << 20;
// Frames handed over by the emitter and not yet shared out to the streams: bounded by the same
// rules, for an emitter that runs ahead of the streams' thread (which has every frame to queue
// once per stream).
constexpr std::size_t kInboxFrames = 32'000;
// The least time between two turns that share frames out while they keep coming: far below what a
// reader sees, and far more frames per turn than the wake-up costs (a tool printing as fast as it
// can hands over a few thousand in it, well within the hand-over's bound).
constexpr std::chrono::microseconds kShareOutPace{2'000};
// The most frames a turn waits for: half a stream's queue.
constexpr std::size_t kTurnFrames = runtime::FrameQueue::kMaxFrames / 2;
constexpr std::size_t kInboxBytes = std::size_t{8} << 20;

Limits limits_from_environment() {
  Limits l;
  auto number = [](const char* name) -> std::optional<unsigned long> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    if (*end != '\0' || n == 0) return std::nullopt;
    return n;
  };
  if (auto n = number("TESSARY_HTTP_MAX_CONNECTIONS")) l.max_connections = *n;
  if (auto n = number("TESSARY_HTTP_MAX_EVENT_STREAMS")) l.max_event_streams = *n;
  if (auto n = number("TESSARY_HTTP_IDLE_TIMEOUT_MS")) l.idle_timeout = std::chrono::milliseconds(*n);
  if (auto n = number("TESSARY_HTTP_HEAD_TIMEOUT_MS")) l.head_timeout = std::chrono::milliseconds(*n);
  if (auto n = number("TESSARY_HTTP_BODY_TIMEOUT_MS")) l.body_timeout = std::chrono::milliseconds(*n);
  if (auto n = number("TESSARY_HTTP_REQUEST_TIMEOUT_MS")) l.request_timeout = std::chrono::milliseconds(*n);
  return l;
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random source");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    auto semi = cookies.find(';');
    std::string_view part = cookies.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return {};
}

// Event frames to every open event stream, in order, each stream with its own bounded queue. The
// emitter only hands a frame over (one short lock, no work per stream); the streams' thread shares
// it out to every queue without copying it and wakes the streams.
//
// A frame after a quiet spell goes out at once. While frames keep coming, they are shared out in
// turns at most kShareOutPace apart: a flood then costs the emitter and the streams' thread a few
// wake-ups and writes per turn, not one per frame. (Woken for every frame, the streams' thread kept
// the hand-over empty, so that every frame the emitter handed over posted a wake-up of its own and
// went out in a write of its own: three to seven times the work of the whole flood.)
class Broadcaster {
 public:
  struct Stream {
    explicit Stream(asio::io_context& io) : wake(io, asio::steady_timer::time_point::max()) {}
    runtime::FrameQueue queue{runtime::FrameQueue::kMaxFrames, kStreamQueueBytes};
    asio::steady_timer wake;
    std::uint64_t writes = 0;  // of frames
  };
  explicit Broadcaster(asio::io_context& io) : io_(io), pace_(io) {}

  // The streams' thread only, as are close() and take().
  std::shared_ptr<Stream> open() {
    auto s = std::make_shared<Stream>(io_);
    streams_.push_back(s);
    return s;
  }
  void close(const std::shared_ptr<Stream>& s) { std::erase(streams_, s); }
  // The frames to write next; they count against the stream's bound until written() says so.
  std::vector<runtime::FrameQueue::SharedFrame> take(const std::shared_ptr<Stream>& s) {
    return s->queue.take_shared();
  }
  void written(const std::shared_ptr<Stream>& s) {
    s->queue.written();
    ++s->writes;
  }

  // A frame as the stream carries it, made once for every stream.
  static std::string event_record(std::string_view frame) {
    std::string out;
    out.reserve(frame.size() + 8);
    out += "data: ";
    out += frame;
    out += "\n\n";
    return out;
  }

  // Any thread; the frame is shared out in order and written by each stream's session.
  void push(std::string_view frame, const runtime::FrameHint& hint) {
    auto record = std::make_shared<const std::string>(event_record(frame));
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      inbox_.push(std::move(record), hint.delivery, hint.key);
      // A turn is on its way, unless none is due or so many frames wait that one goes now (a turn
      // must fit in a stream's queue, or a reader that keeps up would miss frames).
      wake = !turn_due_ || (!turn_posted_ && inbox_.size() >= kTurnFrames);
      if (wake) turn_due_ = turn_posted_ = true;
    }
    if (wake) asio::post(io_, [this] { share_out(); });
  }

  // The queues' figures, answered on the streams' thread.
  void stats(std::function<void(json::Value)> answer) {
    asio::post(io_, [this, answer = std::move(answer)] {
      json::Array out;
      for (auto& s : streams_) {
        auto st = s->queue.stats();
        out.push_back(json::object({{"queued", st.queued},
                                    {"peak", st.peak},
                                    {"merged", st.merged},
                                    {"dropped", st.dropped},
                                    {"bytes", st.bytes},
                                    {"peakBytes", st.peak_bytes},
                                    {"writes", s->writes},
                                    {"turns", turns_}}));
      }
      answer(json::Value(std::move(out)));
    });
  }

 private:
  // One turn: the frames handed over so far go to every stream; the next turn comes after the pace,
  // and only when frames came in between (until then the emitter posts nothing).
  void share_out() {
    std::vector<runtime::FrameQueue::Hinted> batch;
    {
      std::lock_guard lock(mutex_);
      turn_posted_ = false;
      if (inbox_.empty()) {  // quiet since the last turn: the next frame posts a turn at once
        turn_due_ = false;
        return;
      }
      batch = inbox_.take_hinted();
    }
    ++turns_;
    for (auto& s : streams_) {
      for (const auto& p : batch) s->queue.push(p.frame, p.delivery, p.key);
      s->wake.cancel();
    }
    pace_.expires_after(kShareOutPace);  // (a turn still waiting for its pace is called off)
    pace_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) share_out();
    });
  }

  asio::io_context& io_;
  asio::steady_timer pace_;  // streams' thread only
  std::uint64_t turns_ = 0;  // streams' thread only
  std::mutex mutex_;         // guards inbox_ and turn_due_
  runtime::FrameQueue inbox_{kInboxFrames, kInboxBytes};
  bool turn_due_ = false;                         // a turn is posted or waits for its pace
  bool turn_posted_ = false;                      // a turn is posted
  std::vector<std::shared_ptr<Stream>> streams_;  // streams' thread only
};

struct TestHooks {
  std::mutex mutex;
  std::deque<json::Value> dialog_answers;
  json::Array opener_calls;
  bool destroyed = false;
};

// The test host opens nothing: it records each opener call for "test:opener_calls".
class RecordingOpener : public platform::Opener {
 public:
  explicit RecordingOpener(TestHooks& hooks) : hooks_(hooks) {}
  void open_url(const std::string& url, Done done) override { record("open_url", url, std::move(done)); }
  void open_path(const std::string& path, Done done) override { record("open_path", path, std::move(done)); }
  void reveal_items_in_dir(const std::vector<std::string>& paths, Done done) override {
    json::Array arg;
    for (const auto& p : paths) arg.emplace_back(p);
    record("reveal_item_in_dir", json::Value(std::move(arg)), std::move(done));
  }

 private:
  void record(std::string_view cmd, json::Value arg, Done done) {
    {
      std::lock_guard lock(hooks_.mutex);
      hooks_.opener_calls.push_back(json::object({{"cmd", std::string(cmd)}, {"arg", std::move(arg)}}));
    }
    done(util::Result<>());
  }
  TestHooks& hooks_;
};

class Host {
 public:
  Host(const HostOptions& options)
      : options_(options), limits_(limits_from_environment()), broadcaster_(streams_io_), slot_freed_(server_io_) {}

  int run() {
    token_ = random_token();
    runtime::Endpoints endpoints;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      if (kv.rfind("TESSARY_", 0) != 0) continue;
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      endpoints.values[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    endpoints.allow_loopback_http = true;

    runtime::FaceHooks hooks;
    hooks.post_main = [this](std::function<void()> fn) { asio::post(main_io_, std::move(fn)); };
    hooks.deliver_frame = [this](const std::string& frame) { broadcaster_.push(frame, {}); };
    hooks.deliver_hinted_frame = [this](std::string frame, const runtime::FrameHint& hint) {
      broadcaster_.push(frame, hint);
    };
    hooks.exit = [](int code) { runtime::exit_process(code); };
    app_ = std::make_shared<runtime::App>(std::move(hooks), std::move(endpoints));
    add_builtins();

    // The event-loop thread.
    auto main_guard = asio::make_work_guard(main_io_);
    std::thread loop([this] { main_io_.run(); });
    loop.detach();

    // An earlier run may have left the data folder open to others. A failure here is the set-up
    // hook's to report: it makes the same folder and fails start-up when it cannot.
    if (auto roaming = platform::roaming_app_data_dir())
      std::ignore = runtime::make_private_folder(*roaming / runtime::kIdentifier);

    std::promise<util::Result<>> done;
    asio::post(main_io_, [&] { done.set_value(app::setup(app_)); });
    if (auto set_up = done.get_future().get(); !set_up) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", set_up.error().c_str());
      std::fflush(stderr);
      runtime::exit_process(101);
    }

    tcp::acceptor acceptor(server_io_);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options_.port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port_ = acceptor.local_endpoint().port();
    allowed_hosts_ = {"127.0.0.1:" + std::to_string(port_), "localhost:" + std::to_string(port_), "ipc.localhost",
                      "tessary.localhost"};

    asio::signal_set signals(server_io_, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code& ec, int) {
      if (!ec) runtime::exit_process(0);
    });

    // Event streams are written on a thread of their own, so that what they carry never holds up
    // a call.
    auto streams_guard = asio::make_work_guard(streams_io_);
    std::thread streams([this] { streams_io_.run(); });
    streams.detach();

    asio::co_spawn(server_io_, accept_loop(std::move(acceptor)), asio::detached);
    std::printf("TESSARY_HTTP port=%u token=%s\n", static_cast<unsigned>(port_), token_.c_str());
    std::fflush(stdout);
    server_io_.run();
    return 0;
  }

 private:
  void add_builtins() {
    if (options_.test_hooks) builtins_.enable_test_hooks();
    auto respond_null = [](Invocation& inv) { inv.respond(Outcome::success("null")); };
    builtins_.add("plugin:window|set_theme", respond_null);
    builtins_.add("plugin:window|minimize", respond_null);
    builtins_.add("plugin:window|destroy", [this](Invocation& inv) {
      inv.respond(Outcome::success("null"));
      if (options_.test_hooks) {
        std::lock_guard lock(hooks_.mutex);
        hooks_.destroyed = true;
      } else {
        asio::post(server_io_, [] { runtime::exit_process(0); });
      }
    });
    auto dialog = [this](Invocation& inv) {
      std::lock_guard lock(hooks_.mutex);
      if (hooks_.dialog_answers.empty()) return inv.respond(Outcome::success("null"));
      json::Value v = std::move(hooks_.dialog_answers.front());
      hooks_.dialog_answers.pop_front();
      inv.respond(Outcome::success(json::to_string(v)));
    };
    builtins_.add("plugin:dialog|open", dialog);
    builtins_.add("plugin:dialog|save", dialog);
    builtins_.add("plugin:dialog|message", dialog);
    shell::add_opener_builtins(builtins_, [this]() -> platform::Opener& { return opener_; });

    task::add_task_test_hooks(builtins_);
    builtins_.add("test:dialog_answers", [this](Invocation& inv) {
      const json::Value* answers = inv.args ? inv.args->find("answers") : nullptr;
      if (!answers || !answers->is_array()) return inv.respond(Outcome::failure_text("answers must be a list"));
      std::lock_guard lock(hooks_.mutex);
      for (const auto& a : answers->as_array()) hooks_.dialog_answers.push_back(a);
      inv.respond(Outcome::success("null"));
    });
    builtins_.add("test:opener_calls", [this](Invocation& inv) {
      std::lock_guard lock(hooks_.mutex);
      inv.respond(Outcome::success(json::to_string(json::Value(hooks_.opener_calls))));
    });
    builtins_.add("test:close_request", [this](Invocation& inv) {
      app_->emit("window-close-requested", "null");
      inv.respond(Outcome::success("null"));
    });
    builtins_.add("test:drag_drop", [this](Invocation& inv) {
      const json::Value* paths = inv.args ? inv.args->find("paths") : nullptr;
      json::Value p = paths ? *paths : json::Value(json::Array{});
      auto payload = [&](const char* type) {
        return json::to_string(
            json::object({{"type", type}, {"paths", p}, {"position", json::object({{"x", 10}, {"y", 10}})}}));
      };
      app_->emit("window-drag-drop", payload("enter"));
      app_->emit("window-drag-drop", payload("drop"));
      inv.respond(Outcome::success("null"));
    });
    builtins_.add("test:event_streams", [this](Invocation& inv) {
      broadcaster_.stats([respond = inv.respond](json::Value v) { respond(Outcome::success(json::to_string(v))); });
    });
    builtins_.add("test:destroyed", [this](Invocation& inv) {
      std::lock_guard lock(hooks_.mutex);
      inv.respond(Outcome::success(hooks_.destroyed ? "true" : "false"));
    });
  }

  // One open connection for calls: waiting for the first byte of its next request, reading a
  // request's head, reading the body of a request whose head was taken, or busy with a request
  // (the call, the answer).
  enum class Phase { idle, head, body, busy };
  struct Connection {
    beast::tcp_stream* stream;
    Phase phase = Phase::busy;
    std::chrono::steady_clock::time_point since{};  // when it entered its phase

    void enter(Phase p) {
      phase = p;
      since = std::chrono::steady_clock::now();
    }
  };

  // Accepts while fewer than the cap are open; when a connection waits to be accepted at the cap,
  // the open one that has waited longest (idle, or still sending a request's head or body) is closed to
  // make room, else the loop waits for one to end. Room is made only for a connection that is
  // there: one just accepted, whose request has not come in yet, is never closed for nobody.
  // Errors (out of descriptors, say) back off instead of spinning.
  asio::awaitable<void> accept_loop(tcp::acceptor acceptor) {
    using namespace std::chrono_literals;
    asio::steady_timer backoff_timer(server_io_);
    std::chrono::milliseconds backoff = 10ms;
    auto back_off = [&]() -> asio::awaitable<void> {
      backoff_timer.expires_after(backoff);
      co_await backoff_timer.async_wait(asio::as_tuple(asio::use_awaitable));
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, 1s);
    };
    for (;;) {
      auto [wec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
      if (wec) {
        if (wec == asio::error::operation_aborted && !acceptor.is_open()) co_return;
        co_await back_off();
        continue;
      }
      if (connections_.size() >= limits_.max_connections) {
        close_one_waiting();
        slot_freed_.expires_after(1s);
        co_await slot_freed_.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted && !acceptor.is_open()) co_return;
        co_await back_off();
        continue;
      }
      backoff = 10ms;
      // An answer goes out in more than one write (its head, then its body): with Nagle's rule
      // the body's last part would wait for the client's delayed acknowledgement of the head,
      // 40 ms and more on every answer that does not end on a full segment.
      boost::system::error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      asio::co_spawn(server_io_, session(std::move(socket)), asio::detached);
    }
  }

  // Closes the connection that has waited longest with nothing to read (a new one whose request
  // is already there is never taken for a stalled one).
  void close_one_waiting() {
    Connection* longest = nullptr;
    for (auto& c : connections_) {
      if (c.phase == Phase::busy || (longest && c.since >= longest->since)) continue;
      boost::system::error_code ec;
      if (c.stream->socket().available(ec) > 0 && !ec) continue;
      longest = &c;
    }
    if (!longest) return;
    longest->phase = Phase::busy;  // closing; a read that ended before the cancel still counts
    longest->stream->cancel();
  }

  template <class Body>
  void cors(bhttp::response<Body>& res, const bhttp::request<bhttp::string_body>& req) {
    if (req[bhttp::field::origin] == kPageOrigin) {
      res.set(bhttp::field::access_control_allow_origin, kPageOrigin);
      res.set(bhttp::field::vary, "Origin");
    }
  }

  bhttp::response<bhttp::string_body> plain(const bhttp::request<bhttp::string_body>& req, bhttp::status status,
                                            std::string body, std::string_view type = "text/plain; charset=utf-8") {
    bhttp::response<bhttp::string_body> res{status, req.version()};
    res.set(bhttp::field::content_type, type);
    res.set(bhttp::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    cors(res, req);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  // Runs one call through the shell on the event-loop thread and waits for its outcome.
  asio::awaitable<Outcome> call(std::string name, std::optional<json::Value> args) {
    auto token = asio::use_awaitable;
    co_return co_await asio::async_initiate<decltype(token), void(Outcome)>(
        [this, &name, &args](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          auto answered = std::make_shared<std::atomic<bool>>(false);
          Invocation inv{std::move(name), std::move(args), app_, [h, answered](Outcome o) {
                           if (answered->exchange(true)) return;
                           auto ex = asio::get_associated_executor(*h);
                           asio::post(ex, [h, o = std::move(o)]() mutable { (*h)(std::move(o)); });
                         }};
          asio::post(main_io_, [this, inv = std::move(inv)]() mutable { app::handle_call(builtins_, std::move(inv)); });
        },
        token);
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    auto self = connections_.insert(connections_.end(), Connection{&stream});
    // Gives the connection's room back when the session ends, or when it becomes an event stream.
    struct Release {
      Host* host;
      std::optional<std::list<Connection>::iterator> it;
      void now() {
        if (!it) return;
        host->connections_.erase(*it);
        it.reset();
        host->slot_freed_.cancel();
      }
      ~Release() { now(); }
    } release{this, self};
    beast::flat_buffer buffer;
    for (;;) {
      if (buffer.size() == 0) {
        self->enter(Phase::idle);
        stream.expires_after(limits_.idle_timeout);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        buffer.commit(n);
      }
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(boost::none);  // the length is judged on the head, after the token
      self->enter(Phase::head);
      stream.expires_after(limits_.head_timeout);
      auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (hec) co_return;
      self->enter(Phase::busy);
      stream.expires_after(limits_.request_timeout);

      // Whether a request is taken is decided on its head: the body of a request refused here is
      // never read, and its connection is closed after the answer.
      const auto& header = parser.get();
      bool keep = header.keep_alive();
      auto refuse = [&](const bhttp::request<bhttp::string_body>& req, bhttp::status status,
                        std::string text) -> asio::awaitable<void> {
        auto res = plain(req, status, std::move(text));
        res.keep_alive(false);
        co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      };
      std::string host(header[bhttp::field::host]);
      std::string origin(header[bhttp::field::origin]);
      bool host_ok = std::find(allowed_hosts_.begin(), allowed_hosts_.end(), host) != allowed_hosts_.end();
      bool origin_ok = origin.empty() || origin == kPageOrigin;
      if (!host_ok || !origin_ok) {
        co_await refuse(header, bhttp::status::forbidden, "forbidden");
        co_return;
      }
      const std::string target(header.target());
      const std::string_view path = std::string_view(target).substr(0, target.find('?'));

      if (path == "/invoke" && header.method() == bhttp::verb::post) {
        if (!constant_time_equal(header["X-Tessary-Token"], token_)) {
          co_await refuse(header, bhttp::status::unauthorized, "missing or wrong token");
          co_return;
        }
        if (auto length = parser.content_length(); length && *length > kMaxBodyBytes) {
          co_await refuse(header, bhttp::status::payload_too_large, "request body too large");
          co_return;
        }
        if (!parser.is_done()) {
          parser.body_limit(kMaxBodyBytes);  // a chunked body has no length on its head
          self->enter(Phase::body);
          stream.expires_after(limits_.body_timeout);
          auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
          if (ec == bhttp::error::body_limit)
            co_await refuse(header, bhttp::status::payload_too_large, "request body too large");
          if (ec) co_return;
          self->enter(Phase::busy);
          stream.expires_after(limits_.request_timeout);
        }
        auto req = parser.release();
        auto answer = co_await invoke(req);
        stream.expires_after(limits_.request_timeout);
        if (answer.refused) {
          co_await bhttp::async_write(stream, *answer.refused, asio::as_tuple(asio::use_awaitable));
        } else {
          // The answer goes out where it lies: the envelope's two ends around the outcome's text.
          bhttp::response_serializer<bhttp::empty_body> head{answer.head};
          auto [wec, wn] = co_await bhttp::async_write_header(stream, head, asio::as_tuple(asio::use_awaitable));
          if (wec) co_return;
          const auto opening = shell::reply_envelope_opening(answer.outcome);
          const std::array<asio::const_buffer, 3> body{asio::buffer(opening), asio::buffer(answer.outcome.json),
                                                       asio::buffer("}", 1)};
          auto [bec, bn] = co_await asio::async_write(stream, body, asio::as_tuple(asio::use_awaitable));
          if (bec) co_return;
        }
        if (!keep) co_return;
        continue;
      }

      // Every other request is answered on its head. A body it carries is not read: the connection
      // ends with the answer.
      if (!parser.is_done()) keep = false;
      auto req = parser.release();
      req.keep_alive(keep);

      if (req.method() == bhttp::verb::options) {
        bhttp::response<bhttp::string_body> res{bhttp::status::no_content, req.version()};
        cors(res, req);
        res.set(bhttp::field::access_control_allow_methods, "GET, POST");
        res.set(bhttp::field::access_control_allow_headers, "Content-Type, X-Tessary-Token, X-Tessary-Cmd");
        res.set(bhttp::field::access_control_max_age, "600");
        res.keep_alive(keep);
        res.prepare_payload();
        co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (!keep) co_return;
        continue;
      }

      if (path == "/events" && req.method() == bhttp::verb::get) {
        if (!constant_time_equal(query_param(target, "token"), token_)) {
          co_await refuse(req, bhttp::status::unauthorized, "missing or wrong token");
          co_return;
        }
        if (event_streams_ >= limits_.max_event_streams) {
          auto res = plain(req, bhttp::status::service_unavailable, "too many event streams");
          res.keep_alive(false);
          co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
          co_return;
        }
        // From here on the connection is a stream: it leaves the room for calls and moves to the
        // streams' thread.
        ++event_streams_;
        release.now();
        boost::system::error_code moved_ec;
        tcp::socket moved(streams_io_);
        stream.expires_never();
        auto native = stream.release_socket();
        moved.assign(tcp::v4(), native.release(), moved_ec);
        if (moved_ec) {
          --event_streams_;
          co_return;
        }
        asio::co_spawn(streams_io_, event_stream(std::move(moved), std::move(req)),
                       [this](std::exception_ptr) { --event_streams_; });
        co_return;
      }

      if (req.method() == bhttp::verb::get && host == "tessary.localhost") {
        std::string query_token = query_param(target, "ipc");
        std::string cookie_token = cookie_value(req[bhttp::field::cookie], "tessary_ipc");
        bool by_query = constant_time_equal(query_token, token_);
        if (!by_query && !constant_time_equal(cookie_token, token_)) {
          co_await refuse(req, bhttp::status::unauthorized, "missing or wrong token");
          co_return;
        }
        auto asset = runtime::lookup_asset(path);
        if (!asset) {
          auto res = plain(req, bhttp::status::not_found, "not found");
          co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
          if (!keep) co_return;
          continue;
        }
        auto res = plain(req, bhttp::status::ok, std::move(asset->bytes), asset->content_type);
        if (asset->path.size() > 5 && asset->path.substr(asset->path.size() - 5) == ".html")
          res.set("Content-Security-Policy", runtime::content_security_policy(asset->path));
        if (by_query)
          res.set(bhttp::field::set_cookie, "tessary_ipc=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
        co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (!keep) co_return;
        continue;
      }

      auto res = plain(req, bhttp::status::not_found, "not found");
      co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (!keep) co_return;
    }
  }

  // A call's answer: the reply envelope's head and outcome, or a request refused before the call.
  struct InvokeAnswer {
    std::optional<bhttp::response<bhttp::string_body>> refused;
    bhttp::response<bhttp::empty_body> head;
    Outcome outcome;
  };

  asio::awaitable<InvokeAnswer> invoke(const bhttp::request<bhttp::string_body>& req) {
    std::string name;
    std::optional<json::Value> args;
    if (req[bhttp::field::content_type] == "application/octet-stream") {
      // A raw-bytes payload: the command name travels in a header.
      name = std::string(req["X-Tessary-Cmd"]);
    } else {
      json::Value body;
      try {
        body = json::parse(req.body());
      } catch (const json::ParseError& e) {
        co_return InvokeAnswer{
            plain(
                req, bhttp::status::bad_request,
                json::to_string(json::object({{"ok", false}, {"error", std::string("invalid request: ") + e.what()}})),
                "application/json"),
            {},
            {}};
      }
      const json::Value* cmd = body.find("cmd");
      if (!cmd || !cmd->is_string())
        co_return InvokeAnswer{plain(req, bhttp::status::bad_request,
                                     R"({"ok":false,"error":"invalid request: no cmd"})", "application/json"),
                               {},
                               {}};
      name = cmd->as_string();
      const json::Value* a = body.find("args");
      args = a ? *a : json::Value(json::Object{});
    }
    InvokeAnswer answer;
    answer.outcome = co_await call(std::move(name), std::move(args));
    auto& head = answer.head;
    head.result(bhttp::status::ok);
    head.version(req.version());
    head.set(bhttp::field::content_type, "application/json");
    head.set(bhttp::field::cache_control, "no-store");
    head.keep_alive(req.keep_alive());
    cors(head, req);
    head.content_length(shell::reply_envelope_opening(answer.outcome).size() + answer.outcome.json.size() + 1);
    co_return answer;
  }

  // Runs on the streams' thread.
  asio::awaitable<void> event_stream(tcp::socket stream, bhttp::request<bhttp::string_body> req) {
    bhttp::response<bhttp::empty_body> res{bhttp::status::ok, req.version()};
    res.set(bhttp::field::content_type, "text/event-stream");
    res.set(bhttp::field::cache_control, "no-store");
    cors(res, req);
    res.keep_alive(true);
    res.chunked(false);
    bhttp::response_serializer<bhttp::empty_body> sr{res};
    auto [ec, n] = co_await bhttp::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto s = broadcaster_.open();
    std::string hello = ": connected\n\n";
    co_await asio::async_write(stream, asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
    for (;;) {
      // The records are written where they lie, shared with the other streams.
      const auto frames = broadcaster_.take(s);
      if (!frames.empty()) {
        std::vector<asio::const_buffer> pieces;
        pieces.reserve(frames.size());
        for (const auto& f : frames) pieces.push_back(asio::buffer(*f));
        auto [wec, wn] = co_await asio::async_write(stream, pieces, asio::as_tuple(asio::use_awaitable));
        if (wec) break;
        broadcaster_.written(s);
        continue;
      }
      s->wake.expires_after(std::chrono::seconds(15));
      auto [tec] = co_await s->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      if (!tec) {  // idle: a comment keeps the connection alive and detects a gone client
        std::string ping = ": ping\n\n";
        auto [pec, pn] = co_await asio::async_write(stream, asio::buffer(ping), asio::as_tuple(asio::use_awaitable));
        if (pec) break;
      }
    }
    broadcaster_.close(s);
  }

  HostOptions options_;
  Limits limits_;
  asio::io_context server_io_;
  asio::io_context main_io_;
  asio::io_context streams_io_;
  Broadcaster broadcaster_;
  std::list<Connection> connections_;  // server thread only
  std::atomic<std::size_t> event_streams_{0};
  asio::steady_timer slot_freed_;
  runtime::AppHandle app_;
  runtime::Builtins builtins_;
  TestHooks hooks_;
  RecordingOpener opener_{hooks_};
  std::string token_;
  unsigned short port_ = 0;
  std::vector<std::string> allowed_hosts_;
};

}  // namespace

int run_host(const HostOptions& options) {
  Host host(options);
  return host.run();
}

}  // namespace tessary::http
