#include "headless.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

extern char** environ;

namespace tessary::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

fs::path headless_binary() { return TESSARY_HEADLESS; }
fs::path source_dir() { return TESSARY_SOURCE_DIR; }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tessary-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

struct Headless::Output {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;  // after the ready line
  std::size_t next = 0;            // the first line wait_stdout_line has not looked at
};

struct Headless::Events {
  std::thread reader;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<json::Value> frames;
  asio::io_context io;
  std::optional<tcp::socket> socket;
  bool ready = false;
};

Headless::Headless(HeadlessOptions options) {
  if (options.home) home_ = *options.home;
  else {
    temp_home_.emplace();
    home_ = temp_home_->path();
  }
  stderr_file_ = home_ / ".." / (home_.filename().string() + ".stderr");
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const char* k : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
    env.erase(k);
  env["HOME"] = home_.string();
  env["LANG"] = "C.UTF-8";
  // Remote services point at a closed loopback port unless a test serves them: no test reaches out.
  for (const char* k : {"TESSARY_MIRROR_BASE_URL", "TESSARY_UPDATE_BASE", "TESSARY_TRACKER_LIST_URL",
                        "TESSARY_BILIBILI_PASSPORT_BASE", "TESSARY_BILIBILI_API_BASE"})
    env[k] = "http://127.0.0.1:9/";
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {options.binary.value_or(headless_binary()).string(), "--port", "0"};
  for (auto& a : options.args) arg_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_pipe[1], 1);
    int err = open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (options.file_size_limit) {
      struct rlimit limit {};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = *options.file_size_limit;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  if (options.wait_ready) {
    std::string line;
    char c;
    while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
    ready_ = line;
    auto p = line.find("port=");
    auto t = line.find("token=");
    if (line.rfind("TESSARY_HTTP ", 0) != 0 || p == std::string::npos || t == std::string::npos) {
      close(out_pipe[0]);
      throw std::runtime_error("tessary-headless did not get ready: '" + line + "' stderr: " + stderr_text());
    }
    port_ = static_cast<unsigned short>(std::stoul(line.substr(p + 5)));
    token_ = line.substr(t + 6);
  }
  // Keep draining standard output so the host never blocks on it; its lines are kept.
  int fd = out_pipe[0];
  output_ = std::make_shared<Output>();
  std::thread([fd, output = output_] {
    char buf[4096];
    std::string partial;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      partial.append(buf, static_cast<std::size_t>(n));
      std::lock_guard lock(output->mutex);
      for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
        if (output->lines.size() < 1000) output->lines.push_back(partial.substr(0, nl));
      output->changed.notify_all();
    }
    close(fd);
  }).detach();
}

std::optional<std::string> Headless::wait_stdout_line(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(output_->mutex);
  std::optional<std::string> found;
  output_->changed.wait_for(lock, timeout, [&] {
    for (; output_->next < output_->lines.size(); ++output_->next)
      if (output_->lines[output_->next].rfind(prefix, 0) == 0) {
        found = output_->lines[output_->next++];
        return true;
      }
    return false;
  });
  return found;
}

void Headless::attach(pid_t pid, const std::string& ready_line) {
  auto p = ready_line.find("port=");
  auto t = ready_line.find("token=");
  if (ready_line.rfind("TESSARY_HTTP ", 0) != 0 || p == std::string::npos || t == std::string::npos)
    throw std::runtime_error("not a ready line: '" + ready_line + "'");
  pid_ = pid;
  port_ = static_cast<unsigned short>(std::stoul(ready_line.substr(p + 5)));
  token_ = ready_line.substr(t + 6);
  ready_ = ready_line;
  exit_code_.reset();
  adopted_ = true;
}

Headless::~Headless() {
  if (events_) {
    events_->io.stop();
    {
      std::lock_guard lock(events_->mutex);
      if (events_->socket) {
        boost::system::error_code ec;
        events_->socket->shutdown(tcp::socket::shutdown_both, ec);
      }
    }
    if (events_->reader.joinable()) events_->reader.join();
  }
  if (!exit_code_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(10))) kill_hard();
  }
  std::error_code ec;
  fs::remove(stderr_file_, ec);
}

std::optional<int> Headless::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (adopted_) {
      // Not a child of this test: gone, or a zombie that its own parent has still to reap.
      std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (!stat || (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')) {
        exit_code_ = -1;
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Headless::set_file_size_limit(rlim_t bytes) {
  struct rlimit limit {};
  if (prlimit(pid_, RLIMIT_FSIZE, nullptr, &limit) != 0) throw std::runtime_error("prlimit failed");
  limit.rlim_cur = std::min(bytes, limit.rlim_max);
  if (prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) != 0) throw std::runtime_error("prlimit failed");
}

void Headless::kill_hard() {
  if (exit_code_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  wait_exit(std::chrono::seconds(10));
}

std::string Headless::stderr_text() const {
  std::ifstream in(stderr_file_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::pair<int, std::string> Headless::request(const std::string& method, const std::string& target,
                                              const std::map<std::string, std::string>& headers,
                                              const std::string& body) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, buffer, res);
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return {static_cast<int>(res.result_int()), res.body()};
}

Reply Headless::post_raw(const std::string& body, const std::map<std::string, std::string>& headers, bool with_token) {
  auto h = headers;
  if (with_token && !h.count("X-Tessary-Token")) h["X-Tessary-Token"] = token_;
  if (!h.count("Content-Type")) h["Content-Type"] = "application/json";
  auto [status, text] = request("POST", "/invoke", h, body);
  Reply r;
  r.status = status;
  r.raw = text;
  try {
    json::Value env = json::parse(text);
    if (const json::Value* ok = env.find("ok"); ok && ok->is_bool()) {
      r.ok = ok->as_bool();
      const json::Value* v = env.find(r.ok ? "value" : "error");
      if (v) r.value = *v;
    }
  } catch (const std::exception&) {
  }
  return r;
}

Reply Headless::invoke(const std::string& cmd, const json::Value& args) {
  return post_raw(json::to_string(json::object({{"cmd", cmd}, {"args", args}})));
}

void Headless::open_events() {
  events_ = std::make_unique<Events>();
  auto* ev = events_.get();
  ev->reader = std::thread([this, ev] {
    auto mark_ready = [ev] {
      std::lock_guard lock(ev->mutex);
      ev->ready = true;
      ev->cv.notify_all();
    };
    try {
      tcp::socket socket(ev->io);
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
      std::string req = "GET /events?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nAccept: text/event-stream\r\n\r\n";
      asio::write(socket, asio::buffer(req));
      std::string buf;
      char chunk[8192];
      bool headers_done = false;
      {
        std::lock_guard lock(ev->mutex);
        ev->socket.emplace(std::move(socket));
      }
      for (;;) {
        boost::system::error_code ec;
        size_t n = ev->socket->read_some(asio::buffer(chunk), ec);
        if (ec) break;
        buf.append(chunk, n);
        if (!headers_done) {
          auto end = buf.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          buf.erase(0, end + 4);
          headers_done = true;
        }
        size_t pos;
        while ((pos = buf.find("\n\n")) != std::string::npos) {
          std::string block = buf.substr(0, pos);
          buf.erase(0, pos + 2);
          if (block.rfind(": connected", 0) == 0) mark_ready();
          if (block.rfind("data: ", 0) != 0) continue;
          json::Value frame = json::parse(block.substr(6));
          std::lock_guard lock(ev->mutex);
          ev->frames.push_back(std::move(frame));
          ev->cv.notify_all();
        }
      }
    } catch (const std::exception&) {
    }
    mark_ready();
  });
  std::unique_lock lock(ev->mutex);
  ev->cv.wait_for(lock, std::chrono::seconds(10), [ev] { return ev->ready; });
}

std::uint64_t Headless::listen(const std::string& event) {
  Reply r = invoke("plugin:event|listen", json::object({{"event", event}, {"handler", 1}}));
  if (!r.ok) throw std::runtime_error("listen failed: " + r.raw);
  return r.value.as_uint();
}

std::optional<json::Value> Headless::wait_task_end(const std::string& id, std::chrono::milliseconds timeout) {
  return wait_event(
      [&](const json::Value& f) {
        const json::Value* p = f.find("payload");
        if (!p || !p->find("type") || p->find("type")->as_string() != "changed") return false;
        const json::Value& r = *p->find("data");
        const std::string status = r.find("status")->as_string();
        return r.find("id")->as_string() == id && (status == "success" || status == "failed" || status == "canceled");
      },
      timeout);
}

std::optional<json::Value> Headless::wait_event(const std::function<bool(const json::Value&)>& pred,
                                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(events_->mutex);
  std::optional<json::Value> found;
  size_t checked = 0;
  events_->cv.wait_for(lock, timeout, [&] {
    for (; checked < events_->frames.size(); ++checked)
      if (pred(events_->frames[checked])) {
        found = events_->frames[checked];
        return true;
      }
    return false;
  });
  return found;
}

std::vector<json::Value> Headless::events_so_far() {
  std::lock_guard lock(events_->mutex);
  return events_->frames;
}

}  // namespace tessary::testing
