// tessary-headless: the test host. Never installed.
//   tessary-headless [--port N] [--test-hooks]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/system.hpp"
#include "shell/http/host.hpp"

// Parses the command line into one HostOptions, where a repeated option overwrites the earlier
// value, then blocks in run_host until it returns.
int main(int argc, char** argv) {
  tessary::platform::keep_allocator_compact();
  tessary::http::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A trailing --port with no value fails this check and the prefix check below, so it ends in
    // the usage message.
    if (a == "--port" && i + 1 < argc) {
      options.port = static_cast<unsigned short>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a.rfind("--port=", 0) == 0) {
      // Offset 7 skips the prefix, so "--port=8080" parses "8080".
      options.port = static_cast<unsigned short>(std::strtoul(a.c_str() + 7, nullptr, 10));
    } else if (a == "--test-hooks") {
      options.test_hooks = true;
    } else {
      std::fprintf(stderr, "usage: tessary-headless [--port N] [--test-hooks]\n");
      return 2;
    }
  }
  try {
    return tessary::http::run_host(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Tessary: %s\n", e.what());
    return 101;
  }
}
