// Real X11 input for the end-to-end tests of the window, on $DISPLAY:
//   tessary-x11-tool close <pid> [title]  ask the process's window (of that title) to close, as a
//                                         window manager does
//   tessary-x11-tool key <pid> <combo>    press keys (e.g. ctrl+equal) in the process's window
//   tessary-x11-tool click <pid> <x> <y> <button> [modifiers]   a real pointer click in the window
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "../integration/window/x11_support.hpp"

int main(int argc, char** argv) try {
  namespace x11 = tessary::testing::x11;
  const char* display = std::getenv("DISPLAY");
  if (argc < 3 || !display) {
    std::fprintf(stderr, "usage: tessary-x11-tool close|key <pid> [combo]\n");
    return 2;
  }
  std::string command = argv[1];
  std::string title = command == "close" && argc > 3 ? argv[3] : "";
  auto window = x11::find_window_of(display, std::strtol(argv[2], nullptr, 10), title);
  if (!window) {
    std::fprintf(stderr, "no window of process %s\n", argv[2]);
    return 1;
  }
  if (command == "close") {
    x11::request_close(display, window->id);
  } else if (command == "key" && argc == 4) {
    x11::press_keys(display, window->id, argv[3]);
  } else if (command == "click" && argc >= 6) {
    x11::click(display, window->id, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argc > 6 ? argv[6] : "");
  } else {
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "tessary-x11-tool: %s\n", e.what());
  return 1;
}
