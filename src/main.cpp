// tessary: the desktop program.
#include <cstdio>
#include <exception>

#include "shell/webkit/shell.hpp"

int main(int argc, char** argv) {
  try {
    tessary::webkit::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Tessary: %s\n", e.what());
    std::fflush(stderr);
    return 101;
  }
  return 0;
}
