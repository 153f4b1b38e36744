#pragma once
// Owners of the window face's references: each holds one reference on a GObject or a WebKit
// object and drops it exactly once, when the owner goes. Locals use g_autoptr and g_autofree.
#include <webkit2/webkit2.h>

#include <memory>

namespace tessary::webkit {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over the reference the caller holds (a new object, a return value of full transfer).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own; a floating one (a new widget) is sunk.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

struct ScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyUnref>;

}  // namespace tessary::webkit
