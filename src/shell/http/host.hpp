#pragma once
// The test face of the shell: the same core served over HTTP on 127.0.0.1.
//   POST /invoke (X-Tessary-Token) -> reply envelope; GET /events?token= -> Server-Sent Events;
//   the embedded pages for Host tessary.localhost.
#include <string>

namespace tessary::http {

struct HostOptions {
  unsigned short port = 0;
  bool test_hooks = false;
};

// Runs until the application exits; returns the process exit code.
int run_host(const HostOptions& options);

}  // namespace tessary::http
