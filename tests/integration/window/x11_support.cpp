#ifdef TESSARY_WINDOW
#include "x11_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace tessary::testing::x11 {

namespace {

// A window can go between listing it and reading it; Xlib's own handler would end the test then.
std::atomic<unsigned> x_errors{0};
int count_x_error(::Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

struct Connection {
  explicit Connection(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {
    if (!dpy) throw std::runtime_error("cannot open display " + name);
    XSetErrorHandler(count_x_error);
  }
  ~Connection() { XCloseDisplay(dpy); }
  ::Display* dpy;
};

}  // namespace

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "1920x1080x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

namespace {

// The window's title as UTF-8: _NET_WM_NAME when set (WM_NAME holds a title outside Latin-1 in
// another encoding), else WM_NAME.
std::optional<std::string> window_title(Display* dpy, ::Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    std::optional<std::string> title;
    if (type == utf8 && format == 8) title = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (title) return title;
  }
  char* name = nullptr;
  if (!XFetchName(dpy, w, &name) || !name) return std::nullopt;
  std::string title = name;
  XFree(name);
  return title;
}

}  // namespace

std::vector<TopLevel> top_levels(const std::string& display) {
  Connection c(display);
  std::vector<TopLevel> out;
  ::Window root_return, parent;
  ::Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(c.dpy, DefaultRootWindow(c.dpy), &root_return, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XSync(c.dpy, False);
    const unsigned errors_before = x_errors;
    auto name = window_title(c.dpy, children[i]);
    if (!name) continue;
    TopLevel t;
    t.id = children[i];
    t.name = std::move(*name);
    XWindowAttributes attrs;
    if (XGetWindowAttributes(c.dpy, children[i], &attrs)) {
      t.width = attrs.width;
      t.height = attrs.height;
      t.viewable = attrs.map_state == IsViewable;
    }
    XSizeHints hints;
    long supplied = 0;
    if (XGetWMNormalHints(c.dpy, children[i], &hints, &supplied) && (hints.flags & PMinSize))
      t.min_size = std::make_pair(hints.min_width, hints.min_height);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.dpy, children[i], XInternAtom(c.dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      if (count == 1 && format == 32) t.pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    XSync(c.dpy, False);
    if (x_errors != errors_before) continue;  // gone while it was read
    out.push_back(std::move(t));
  }
  if (children) XFree(children);
  return out;
}

std::optional<TopLevel> find_window(const std::string& display, const std::string& name) {
  for (auto& t : top_levels(display))
    if (t.name == name && t.viewable && t.width > 100 && t.height > 100) return t;
  return std::nullopt;
}

std::optional<TopLevel> find_window_of(const std::string& display, long pid, const std::string& title) {
  for (auto& t : top_levels(display))
    if (t.pid == pid && t.viewable && (title.empty() ? t.width > 100 && t.height > 100 : t.name == title)) return t;
  return std::nullopt;
}

void request_close(const std::string& display, unsigned long window) {
  Connection c(display);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(c.dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(c.dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.dpy, window, False, NoEventMask, &ev);
  XSync(c.dpy, False);
}

namespace {
std::vector<KeyCode> key_codes(::Display* dpy, const std::string& combo) {
  std::vector<KeyCode> codes;
  std::stringstream ss(combo);
  std::string part;
  while (std::getline(ss, part, '+')) {
    if (part.empty()) continue;
    std::string sym = part == "ctrl" ? "Control_L" : part == "shift" ? "Shift_L" : part == "alt" ? "Alt_L" : part;
    KeySym ks = XStringToKeysym(sym.c_str());
    if (ks == NoSymbol) throw std::runtime_error("unknown key " + part);
    codes.push_back(XKeysymToKeycode(dpy, ks));
  }
  return codes;
}
}  // namespace

void click(const std::string& display, unsigned long window, int x, int y, int button, const std::string& modifiers) {
  Connection c(display);
  auto codes = key_codes(c.dpy, modifiers);
  int rx = 0, ry = 0;
  ::Window child;
  XTranslateCoordinates(c.dpy, window, DefaultRootWindow(c.dpy), x, y, &rx, &ry, &child);
  XRaiseWindow(c.dpy, window);
  XSetInputFocus(c.dpy, window, RevertToParent, CurrentTime);
  XTestFakeMotionEvent(c.dpy, DefaultScreen(c.dpy), rx, ry, CurrentTime);
  XSync(c.dpy, False);
  for (KeyCode k : codes) XTestFakeKeyEvent(c.dpy, k, True, CurrentTime);
  XTestFakeButtonEvent(c.dpy, static_cast<unsigned>(button), True, CurrentTime);
  XTestFakeButtonEvent(c.dpy, static_cast<unsigned>(button), False, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(c.dpy, *it, False, CurrentTime);
  XSync(c.dpy, False);
}

std::optional<std::pair<int, int>> click_for_menu(const std::string& display, unsigned long window, int x, int y,
                                                  int button, int limit_ms) {
  Connection watch(display);
  XSelectInput(watch.dpy, DefaultRootWindow(watch.dpy), SubstructureNotifyMask);
  XSync(watch.dpy, False);
  click(display, window, x, y, button, "");
  const Atom type_atom = XInternAtom(watch.dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom popup_menu = XInternAtom(watch.dpy, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  auto is_menu = [&](::Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool menu = false;
    if (XGetWindowProperty(watch.dpy, w, type_atom, 0, 8, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      for (unsigned long i = 0; i < count; ++i)
        if (reinterpret_cast<Atom*>(data)[i] == popup_menu) menu = true;
      XFree(data);
    }
    return menu;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  pollfd pfd{ConnectionNumber(watch.dpy), POLLIN, 0};
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(watch.dpy)) {
      XEvent ev;
      XNextEvent(watch.dpy, &ev);
      if (ev.type != MapNotify || !is_menu(ev.xmap.window)) continue;
      XWindowAttributes attrs;
      XGetWindowAttributes(watch.dpy, ev.xmap.window, &attrs);
      press_keys(display, window, "Escape");
      return std::make_pair(attrs.width, attrs.height);
    }
    poll(&pfd, 1, 50);
  }
  return std::nullopt;
}

std::vector<Icon> window_icons(const std::string& display, unsigned long window) {
  Connection c(display);
  std::vector<Icon> out;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.dpy, window, XInternAtom(c.dpy, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) != Success ||
      !data)
    return out;
  // Format 32 arrives as longs: width, height, then width x height pixels, repeated.
  const auto* v = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i + 2 <= count;) {
    Icon icon{static_cast<int>(v[i]), static_cast<int>(v[i + 1]), {}};
    const unsigned long n = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
    if (i + 2 + n > count) break;
    icon.argb.assign(v + i + 2, v + i + 2 + n);
    out.push_back(std::move(icon));
    i += 2 + n;
  }
  XFree(data);
  return out;
}

void press_keys(const std::string& display, unsigned long window, const std::string& combo) {
  Connection c(display);
  auto codes = key_codes(c.dpy, combo);
  XRaiseWindow(c.dpy, window);
  XSetInputFocus(c.dpy, window, RevertToParent, CurrentTime);
  XSync(c.dpy, False);
  for (KeyCode k : codes) XTestFakeKeyEvent(c.dpy, k, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(c.dpy, *it, False, CurrentTime);
  XSync(c.dpy, False);
}

CreationWatcher::CreationWatcher(const std::string& display) {
  ::Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) throw std::runtime_error("cannot open display " + display);
  XSetErrorHandler(count_x_error);
  display_ = dpy;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  thread_ = std::thread([this, dpy] {
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    while (!stop_) {
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == CreateNotify) {
          std::lock_guard lock(mutex_);
          created_.push_back({ev.xcreatewindow.window, ev.xcreatewindow.width, ev.xcreatewindow.height,
                              ev.xcreatewindow.override_redirect != 0});
        }
      }
      poll(&pfd, 1, 50);
    }
  });
}

CreationWatcher::~CreationWatcher() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  XCloseDisplay(static_cast<::Display*>(display_));
}

std::vector<Created> CreationWatcher::created() {
  std::lock_guard lock(mutex_);
  return created_;
}

}  // namespace tessary::testing::x11
#endif
