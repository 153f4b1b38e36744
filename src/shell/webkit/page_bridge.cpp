#include "shell/webkit/page_bridge.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"
#include "base/json/value.hpp"
#include "shell/common/protocol.hpp"
#include "shell/webkit/main_loop.hpp"
#include "shell/webkit/owners.hpp"
#include "shell/webkit/page_scheme.hpp"

namespace tessary::webkit {

namespace {

using runtime::Invocation;
using runtime::Outcome;

constexpr char kMessageHandler[] = "tessary";
// The least time between the end of one batch in the page and the start of the next.
constexpr unsigned kBatchGapMs = 16;

// One call's way back to the page. Touched on the main loop only: made in the message handler,
// answered and released inside work handed to the main loop.
class CallReply {
 public:
  explicit CallReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  void answer(const std::string& envelope) {
    webkit_script_message_reply_return_error_message(reply_.get(), envelope.c_str());
  }

 private:
  ScriptMessageReplyPtr reply_;
};

// What every copy of a call's responder shares. The first outcome is the answer; when the last
// copy goes without one, the call is answered with a failure, so the page's promise settles and
// the reply is released either way.
class PendingCall {
 public:
  explicit PendingCall(WebKitScriptMessageReply* reply) : reply_(std::make_unique<CallReply>(reply)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    if (!reply_) return;  // answered
    std::string what = command_.empty() ? std::string("the call") : "`" + command_ + "`";
    send(std::move(reply_), Outcome::failure_text(what + " ended without an answer"));
  }

  void set_command(std::string name) { command_ = std::move(name); }

  void respond(const Outcome& outcome) {
    if (answered_.exchange(true)) return;
    send(std::move(reply_), outcome);
  }

 private:
  static void send(std::unique_ptr<CallReply> reply, const Outcome& outcome) {
    on_main([reply = std::move(reply), text = shell::reply_envelope(outcome)] { reply->answer(text); });
  }

  std::atomic<bool> answered_{false};
  std::unique_ptr<CallReply> reply_;  // gone once answered
  std::string command_;
};

struct BatchTicket {
  PageBridge* bridge;
  std::uint64_t generation;
};

}  // namespace

void PageBridge::attach(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&PageBridge::script_message), this);
}

gboolean PageBridge::script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  static_cast<PageBridge*>(self)->on_call(value, reply);
  return TRUE;
}

// `value` is WebKit's, in its script context of this moment: it is read here and not kept.
void PageBridge::on_call(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingCall>(reply);
  runtime::Responder respond = [pending](Outcome o) { pending->respond(o); };
  if (!view_ || !own_uri(webkit_web_view_get_uri(view_)))
    return respond(Outcome::failure_text("calls are accepted only from the application's own pages"));
  if (!jsc_value_is_string(value)) return respond(Outcome::failure_text("invalid request: not a string"));
  g_autofree char* text = jsc_value_to_string(value);
  json::Value request;
  try {
    request = json::parse(text ? text : "");
  } catch (const std::exception& e) {
    return respond(Outcome::failure_text(std::string("invalid request: ") + e.what()));
  }
  const json::Value* cmd = request.find("cmd");
  if (!cmd || !cmd->is_string()) return respond(Outcome::failure_text("invalid request: no cmd"));
  pending->set_command(cmd->as_string());
  std::optional<json::Value> args;
  const json::Value* raw = request.find("raw");
  if (!(raw && raw->is_bool() && raw->as_bool())) {
    const json::Value* a = request.find("args");
    args = a ? *a : json::Value(json::Object{});
  }
  Invocation inv{cmd->as_string(), std::move(args), app_, std::move(respond)};
  app::handle_call(builtins_, std::move(inv));
}

// Frames wait in a bounded queue; one batch at a time is handed to the page, the next one when
// the page has run it. A page that lags thus makes the queue merge and drop instead of grow.
void PageBridge::queue_frame(std::string frame, const runtime::FrameHint& hint) {
  std::lock_guard lock(frames_mutex_);
  frames_.push(std::move(frame), hint.delivery, hint.key);
  schedule_flush();
}

void PageBridge::page_lost() {
  std::lock_guard lock(frames_mutex_);
  frames_.take();
  batch_in_page_ = false;
  ++generation_;
}

void PageBridge::schedule_flush(unsigned delay_ms) {
  if (flush_scheduled_ || batch_in_page_) return;
  flush_scheduled_ = true;
  if (delay_ms == 0) return on_main([this] { flush_frames(); });
  g_timeout_add(
      delay_ms,
      [](gpointer self) -> gboolean {
        static_cast<PageBridge*>(self)->flush_frames();
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageBridge::flush_frames() {
  std::vector<std::string> batch;
  std::uint64_t generation;
  {
    std::lock_guard lock(frames_mutex_);
    flush_scheduled_ = false;
    batch = frames_.take();
    if (!view_ || batch.empty()) return;
    batch_in_page_ = true;
    generation = generation_;
  }
  // One function, the same text every time, given the batch as one JSON text: the page compiles it
  // once, where a script written around each batch was compiled anew, its frames with it.
  std::string frames = "[";
  for (const auto& f : batch) {
    if (frames.size() > 1) frames += ',';
    frames += f;
  }
  frames += ']';
  g_autofree char* valid = g_utf8_validate(frames.data(), static_cast<gssize>(frames.size()), nullptr)
                               ? nullptr
                               : g_utf8_make_valid(frames.data(), static_cast<gssize>(frames.size()));
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "frames", g_variant_new_string(valid ? valid : frames.c_str()));
  static constexpr char kDeliver[] = "const t=window.__TESSARY__;if(t)for(const e of JSON.parse(frames))t.onEvent(e);";
  webkit_web_view_call_async_javascript_function(view_, kDeliver, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, &PageBridge::batch_done, new BatchTicket{this, generation});
}

void PageBridge::batch_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BatchTicket> ticket(static_cast<BatchTicket*>(data));
  // The result is WebKit's, made in its current script context; it is dropped at once.
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  PageBridge* self = ticket->bridge;
  std::lock_guard lock(self->frames_mutex_);
  if (ticket->generation != self->generation_) return;
  self->batch_in_page_ = false;
  // Under a flood of events the next batch waits a frame's time: the page then draws and answers
  // input between batches, and the queue merges and drops meanwhile instead of the page working
  // through every frame.
  if (!self->frames_.empty()) self->schedule_flush(kBatchGapMs);
}

}  // namespace tessary::webkit
