#pragma once
// The page's bridge to the shell. Calls come in as script messages and are answered through their
// replies; event frames wait in a bounded queue and go to the page one batch at a time.
//
// A reply carries the answer as its error text, never as a script value: WebKit reads a reply
// value inside its own shared script context of that moment, which it drops after ten idle
// seconds and makes anew on the next use. A value made earlier, in the message's context, would
// then belong to another virtual machine than the one WebKit reads it with, and holding that
// context would make the bridge the last owner of a machine WebKit has let go. The injected
// script reads the answer from the rejection (see src/runtime/init_script.js).
#include <webkit2/webkit2.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/app.hpp"
#include "runtime/builtins.hpp"
#include "runtime/frame_queue.hpp"

namespace tessary::webkit {

class PageBridge {
 public:
  explicit PageBridge(const runtime::Builtins& builtins) : builtins_(builtins) {}
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  void set_app(runtime::AppHandle app) { app_ = std::move(app); }
  // Registers the message handler on `content`; calls are taken while `view` shows our pages.
  // Both stay alive for the rest of the program.
  void attach(WebKitUserContentManager* content);
  void set_view(WebKitWebView* view) { view_ = view; }

  // Queues a frame for the page. Any thread.
  void queue_frame(std::string frame, const runtime::FrameHint& hint);

  // The page is gone (its web process ended) and a new one is loading: frames meant for the old
  // page are dropped, and a batch it never finished no longer holds the queue back.
  void page_lost();

 private:
  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self);
  void on_call(JSCValue* value, WebKitScriptMessageReply* reply);

  // frames_mutex_ held; a delay of 0 hands the batch over on the loop's next turn
  void schedule_flush(unsigned delay_ms = 0);
  void flush_frames();
  static void batch_done(GObject* view, GAsyncResult* result, gpointer ticket);

  const runtime::Builtins& builtins_;
  runtime::AppHandle app_;
  WebKitWebView* view_ = nullptr;

  std::mutex frames_mutex_;
  runtime::FrameQueue frames_;
  bool flush_scheduled_ = false;
  bool batch_in_page_ = false;    // a batch handed to the page has not finished running
  std::uint64_t generation_ = 0;  // counts pages: a batch of an earlier page is not waited for
};

}  // namespace tessary::webkit
