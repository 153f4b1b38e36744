#include "shell/webkit/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <glib.h>

#include "base/util/fs.hpp"
#include "runtime/context.hpp"
#include "runtime/exit.hpp"

namespace tessary::webkit {

namespace {

constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr size_t kContextStack = 8 * 1024 * 1024;

unsigned parse_number(const std::string& part, const std::string& text) {
  if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos ||
      (part.size() > 1 && part[0] == '0'))
    throw std::invalid_argument("invalid version `" + text + "`");
  return static_cast<unsigned>(std::stoul(part));
}

bool valid_identifiers(const std::string& dotted, bool numeric_rule) {
  if (dotted.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = dotted.find('.', start);
    std::string id = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (id.empty() ||
        id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string::npos)
      return false;
    if (numeric_rule && id.size() > 1 && id[0] == '0' && id.find_first_not_of("0123456789") == std::string::npos)
      return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

struct ThreadResult {
  std::optional<AppContext> context;
  std::string error;
};

void* build_thread(void* data) {
  auto* result = static_cast<ThreadResult*>(data);
  try {
    result->context = build_app_context();
  } catch (const std::exception& e) {
    result->error = e.what();
  }
  return nullptr;
}

}  // namespace

SemanticVersion parse_semantic_version(const std::string& text) {
  SemanticVersion v;
  std::string core = text;
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
    if (!valid_identifiers(v.build, false)) throw std::invalid_argument("invalid version `" + text + "`");
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre_release = core.substr(dash + 1);
    core.resize(dash);
    if (!valid_identifiers(v.pre_release, true)) throw std::invalid_argument("invalid version `" + text + "`");
  }
  size_t d1 = core.find('.');
  size_t d2 = d1 == std::string::npos ? d1 : core.find('.', d1 + 1);
  if (d1 == std::string::npos || d2 == std::string::npos || core.find('.', d2 + 1) != std::string::npos)
    throw std::invalid_argument("invalid version `" + text + "`");
  v.major = parse_number(core.substr(0, d1), text);
  v.minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = parse_number(core.substr(d2 + 1), text);
  return v;
}

AppContext build_app_context() {
  AppContext c;
  c.product_name = std::string(runtime::kProductName);
  c.identifier = std::string(runtime::kIdentifier);
  c.version = parse_semantic_version(std::string(runtime::kVersion));
  c.dev_url = std::string(kDevUrl);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) dev = g_uri_parse(c.dev_url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!dev)
    throw std::runtime_error(std::string("invalid development server address: ") +
                             (error ? error->message : "invalid address"));
  c.window.label = std::string(runtime::kMainWindowLabel);
  c.window.title = std::string(runtime::kProductName);
  c.window.url = "index.html";
  c.window.width = runtime::kWindowWidth;
  c.window.height = runtime::kWindowHeight;
  c.window.min_width = runtime::kWindowMinWidth;
  c.window.min_height = runtime::kWindowMinHeight;
  return c;
}

AppContext build_app_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  ThreadResult result;
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_thread, &result);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", util::os_error_text(rc).c_str());
    runtime::exit_process(101);
  }
  pthread_join(thread, nullptr);
  if (!result.context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", result.error.c_str());
    runtime::exit_process(101);
  }
  return std::move(*result.context);
}

}  // namespace tessary::webkit
