#pragma once
// The application's pages: served from the custom scheme on its one host, and the only pages the
// view may show. Links elsewhere, new windows and downloads go nowhere; the context menu keeps
// only its editing items.
#include <webkit2/webkit2.h>

namespace tessary::webkit {

inline constexpr char kPageUrl[] = "tessary://localhost/";
// The page loaded again after its web process ended: the page tells the user once.
inline constexpr char kRestoredPageUrl[] = "tessary://localhost/?restored=1";

// True for the scheme's own host ("tessary://localhost", then nothing, a path, a query or a fragment).
bool own_uri(const char* uri);

// Serves the embedded front end on the scheme (secure, CORS-enabled, CSP in the header).
void register_page_scheme(WebKitWebContext* context);

// Locks the view's navigation to our pages and trims its context menu.
void apply_page_policy(WebKitWebView* view);

}  // namespace tessary::webkit
