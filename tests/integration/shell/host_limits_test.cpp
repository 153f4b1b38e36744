// What one client can hold of the test host: idle and half-sent connections, descriptors, and the
// memory of an event stream nobody reads.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/headless.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

// A plain blocking TCP client of the host; reads give up after `read_limit`.
class Client {
 public:
  explicit Client(unsigned short port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(Client&& o) noexcept : fd_(o.fd_), connected_(o.connected_) { o.fd_ = -1; }
  bool connected() const { return connected_; }
  void send(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }
  // Bytes read, 0 at the end of the stream, -1 when nothing came within the limit.
  ssize_t read(std::string& out, std::chrono::milliseconds read_limit = 20s) {
    timeval tv{static_cast<time_t>(read_limit.count() / 1000),
               static_cast<suseconds_t>(read_limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    return n;
  }
  // True when the host closes the connection (whatever it sends first).
  bool closed_by_host() {
    std::string ignored;
    for (;;) {
      ssize_t n = read(ignored);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Seconds of CPU the process has used.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(HostLimits, IdleAndHalfSentConnectionsDoNotHoldTheHost) {
  // The limits also bound the well-behaved request below: long enough for a busy machine.
  Headless h({.env = {{"TESSARY_HTTP_MAX_CONNECTIONS", "8"},
                      {"TESSARY_HTTP_BODY_TIMEOUT_MS", "2000"},
                      {"TESSARY_HTTP_REQUEST_TIMEOUT_MS", "2000"}}});
  const std::string start = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\n";
  struct Case {
    std::string name;
    std::string sent;  // what each of the connections sends, then nothing more
  };
  const std::vector<Case> cases = {
      {"idle connections (nothing sent)", ""},
      {"a request line and part of the headers", start + "X-Tessary-Token: " + h.token()},
      {"whole headers, part of the body",
       start + "X-Tessary-Token: " + h.token() +
           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"cmd\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Client> clients;
    for (int i = 0; i < 12; ++i) {  // more than the cap; the rest wait in the backlog
      clients.emplace_back(h.port());
      ASSERT_TRUE(clients.back().connected());
      if (!c.sent.empty()) clients.back().send(c.sent);
    }
    // A well-behaved caller is still answered: idle connections make room, half-sent ones run out
    // of time.
    Reply r = h.invoke("app_settings");
    EXPECT_TRUE(r.ok) << r.raw;
    EXPECT_TRUE(clients.front().closed_by_host());
  }
}

// The request line of an event stream.
std::string events_request(const Headless& h) {
  return "GET /events?token=" + h.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\n\r\n";
}

// A call made on a connection of its own; its answer, or what came before the host stopped
// sending (nothing within 20 s ends the wait).
std::string call_app_settings(const Headless& h) {
  Client c(h.port());
  const std::string body = R"({"cmd":"app_settings","args":{}})";
  c.send("POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\nX-Tessary-Token: " + h.token() +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body);
  std::string answer;
  while (c.read(answer) > 0) {
  }
  return answer;
}

TEST(HostLimits, StalledRequestsAndOpenStreamsLeaveRoomForCalls) {
  // Limits so long that only the way the host makes room can answer the call in time.
  Headless h({.env = {{"TESSARY_HTTP_MAX_CONNECTIONS", "8"},
                      {"TESSARY_HTTP_MAX_EVENT_STREAMS", "4"},
                      {"TESSARY_HTTP_HEAD_TIMEOUT_MS", "600000"},
                      {"TESSARY_HTTP_BODY_TIMEOUT_MS", "600000"},
                      {"TESSARY_HTTP_REQUEST_TIMEOUT_MS", "600000"},
                      {"TESSARY_HTTP_IDLE_TIMEOUT_MS", "600000"}},
              .args = {"--test-hooks"}});
  struct Case {
    std::string name;
    std::string sent;  // by each of 20 connections, which then send nothing more
  };
  const std::vector<Case> cases = {
      {"one byte of a request", "P"},
      {"a request line and part of the headers", "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1"},
      {"a call's head with the token and one byte of its body",
       "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\nX-Tessary-Token: " + h.token() +
           "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{"},
      {"event streams", events_request(h)},
  };
  std::vector<Client> streams;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Client> clients;
    for (int i = 0; i < 20; ++i) {
      clients.emplace_back(h.port());
      ASSERT_TRUE(clients.back().connected());
      clients.back().send(c.sent);
    }
    const std::string answer = call_app_settings(h);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find(R"({"ok":true)"), std::string::npos) << answer;
    if (c.sent == events_request(h)) streams = std::move(clients);
  }

  // Streams beyond their own cap were refused; those taken in carry the events.
  std::size_t open = 0, refused = 0;
  std::vector<std::string> texts(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    while (texts[i].find("\r\n\r\n") == std::string::npos) ASSERT_GT(streams[i].read(texts[i]), 0);
    if (texts[i].rfind("HTTP/1.1 200", 0) == 0) {
      ++open;
      while (texts[i].find(": connected\n\n") == std::string::npos) ASSERT_GT(streams[i].read(texts[i]), 0);
    } else if (texts[i].rfind("HTTP/1.1 503", 0) == 0) {
      ++refused;
    }
  }
  EXPECT_EQ(open, 4u);
  EXPECT_EQ(refused, 16u);
  const std::uint64_t listener = h.listen("window-close-requested");
  ASSERT_TRUE(h.invoke("test:close_request").ok);
  const std::string frame = R"(data: {"event":"window-close-requested","id":)" + std::to_string(listener) + ",";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (texts[i].rfind("HTTP/1.1 200", 0) != 0) continue;
    while (texts[i].find(frame) == std::string::npos) ASSERT_GT(streams[i].read(texts[i]), 0);
  }
}

TEST(HostLimits, RequestsRefusedOnTheirHeadHoldNothing) {
  // Limits so long that only an answer on the head can free the connections in time.
  Headless h({.env = {{"TESSARY_HTTP_MAX_CONNECTIONS", "8"},
                      {"TESSARY_HTTP_HEAD_TIMEOUT_MS", "600000"},
                      {"TESSARY_HTTP_BODY_TIMEOUT_MS", "600000"},
                      {"TESSARY_HTTP_REQUEST_TIMEOUT_MS", "600000"},
                      {"TESSARY_HTTP_IDLE_TIMEOUT_MS", "600000"}}});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(h.port()) + "\r\n";
  const std::string token = "X-Tessary-Token: " + h.token() + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string promised = "Content-Length: 100000\r\n\r\n";
  struct Case {
    std::string name;
    std::string sent;  // by each of 20 connections, which then send nothing more
    std::string status;
  };
  const std::vector<Case> cases = {
      {"no token, then the first byte of the body", "POST /invoke HTTP/1.1\r\n" + host + json + promised + "{", "401"},
      {"a wrong token",
       "POST /invoke HTTP/1.1\r\n" + host + "X-Tessary-Token: " + std::string(32, '0') + "\r\n" + json + promised,
       "401"},
      {"a foreign host", "POST /invoke HTTP/1.1\r\nHost: evil.example\r\n" + token + json + promised, "403"},
      {"a foreign origin",
       "POST /invoke HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n" + token + json + promised, "403"},
      {"a body longer than any call",
       "POST /invoke HTTP/1.1\r\n" + host + token + json + "Content-Length: 1073741824\r\n\r\n", "413"},
      {"a chunk longer than any call",
       "POST /invoke HTTP/1.1\r\n" + host + token + json + "Transfer-Encoding: chunked\r\n\r\n40000000\r\n", "413"},
      {"an event stream's head without the token, then a body",
       "GET /events?token=x HTTP/1.1\r\n" + host + promised + "{", "401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Client> clients;
    for (int i = 0; i < 20; ++i) {
      clients.emplace_back(h.port());
      ASSERT_TRUE(clients.back().connected());
      clients.back().send(c.sent);
    }
    // A call gets through while they all still hold their connections.
    const std::string answer = call_app_settings(h);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    // Each was answered on its head and closed.
    for (auto& client : clients) {
      std::string text;
      ssize_t n = 0;
      while ((n = client.read(text)) > 0) {
      }
      EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "still open";
      EXPECT_EQ(text.rfind("HTTP/1.1 " + c.status, 0), 0u) << text;
      EXPECT_NE(text.find("Connection: close"), std::string::npos) << text;
    }
  }
}

TEST(HostLimits, EveryReaderGetsEveryStatusChange) {
  Headless h({.args = {"--test-hooks"}});
  // Readers as pages are: each its own stream and its own listener.
  struct Reader {
    Client client;
    std::uint64_t listener = 0;
    std::string text;
  };
  std::vector<Reader> readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(Reader{Client(h.port())});
    Reader& r = readers.back();
    r.client.send(events_request(h));
    while (r.text.find(": connected\n\n") == std::string::npos) ASSERT_GT(r.client.read(r.text), 0);
    r.listener = h.listen("task-event");
  }
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    Reply r = h.invoke("test:enqueue", json::object({{"spec", json::object({{"program", "/bin/true"}})}}));
    ASSERT_TRUE(r.ok) << r.raw;
    ids.push_back(r.value.as_string());
  }
  const std::vector<std::string> expected = {"queued", "running", "success"};
  for (auto& r : readers) {
    std::map<std::string, std::vector<std::string>> seen;
    std::size_t ended = 0;
    std::size_t at = r.text.find(": connected\n\n");
    while (ended < ids.size()) {
      const std::size_t end = r.text.find("\n\n", at);
      if (end == std::string::npos) {
        ASSERT_GT(r.client.read(r.text), 0) << "the stream ended";
        continue;
      }
      const std::string block = r.text.substr(at, end - at);
      at = end + 2;
      if (block.rfind("data: ", 0) != 0) continue;
      json::Value frame = json::parse(block.substr(6));
      if (frame.find("id")->as_uint() != r.listener) continue;
      const json::Value& payload = *frame.find("payload");
      if (payload.find("type")->as_string() != "changed") continue;
      const json::Value& data = *payload.find("data");
      auto& statuses = seen[data.find("id")->as_string()];
      statuses.push_back(data.find("status")->as_string());
      if (statuses.back() == "success") ++ended;
    }
    for (const auto& id : ids) EXPECT_EQ(seen[id], expected) << "listener " << r.listener << ", task " << id;
  }
}

TEST(HostLimits, AFloodReachesAReaderInBatches) {
  Headless h({.args = {"--test-hooks"}});
  Client reader(h.port());
  reader.send(events_request(h));
  std::string stream;
  while (stream.find(": connected\n\n") == std::string::npos) ASSERT_GT(reader.read(stream), 0);
  h.listen("task-event");

  constexpr std::uint64_t kLines = 20'000;
  const std::string script = "BEGIN { for (i = 1; i <= " + std::to_string(kLines) + "; i++) print \"line \" i }";
  Reply enqueued =
      h.invoke("test:enqueue", json::object({{"spec", json::object({{"program", "/usr/bin/awk"},
                                                                    {"argv", json::Value(json::Array{script})}})}}));
  ASSERT_TRUE(enqueued.ok) << enqueued.raw;
  const std::string id = enqueued.value.as_string();

  // Read as a page does, up to the task's end.
  std::uint64_t logs = 0;
  std::string last_line;
  bool ended = false;
  std::size_t at = 0;
  while (!ended) {
    const std::size_t end = stream.find("\n\n", at);
    if (end == std::string::npos) {
      ASSERT_GT(reader.read(stream), 0) << "the stream ended before the task's end";
      continue;
    }
    const std::string block = stream.substr(at, end - at);
    at = end + 2;
    if (block.rfind("data: ", 0) != 0) continue;
    json::Value frame = json::parse(block.substr(6));
    const json::Value& payload = *frame.find("payload");
    const json::Value& data = *payload.find("data");
    if (payload.find("type")->as_string() == "log") {
      ++logs;
      last_line = data.find("line")->as_string();
    }
    ended = payload.find("type")->as_string() == "changed" && data.find("id")->as_string() == id &&
            data.find("status")->as_string() == "success";
  }
  EXPECT_EQ(last_line, "line " + std::to_string(kLines));

  // Every line reached the reader or was counted as left out, and the lines went out in batches:
  // far fewer writes, and far fewer turns of sharing them out, than lines.
  Reply streams = h.invoke("test:event_streams");
  ASSERT_TRUE(streams.ok) << streams.raw;
  ASSERT_EQ(streams.value.as_array().size(), 1u);
  const json::Value& st = streams.value.as_array()[0];
  EXPECT_EQ(logs + st.find("dropped")->as_uint(), kLines);
  EXPECT_LT(st.find("writes")->as_uint(), kLines / 4);
  EXPECT_LT(st.find("turns")->as_uint(), kLines / 4);
}

TEST(HostLimits, OutOfDescriptorsTheHostBacksOffAndRecovers) {
  // The host starts with few descriptors to spare; connections beyond them fail to be accepted.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::optional<Headless> h;
  try {
    h.emplace();
  } catch (...) {
    setrlimit(RLIMIT_NOFILE, &old);
    throw;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);

  std::vector<Client> clients;
  for (int i = 0; i < 80; ++i) clients.emplace_back(h->port());
  // Accepting fails while the descriptors are used up: the host waits between tries instead of
  // spinning (a spinning loop burns a whole second of CPU each second).
  std::this_thread::sleep_for(500ms);
  double before = cpu_seconds(h->pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LT(cpu_seconds(h->pid()) - before, 0.5);
  clients.clear();
  Reply r = h->invoke("app_settings");
  EXPECT_TRUE(r.ok) << r.raw;
}

TEST(HostLimits, AStalledEventReaderKeepsMemoryBoundedAndGetsEveryStatusChange) {
  Headless h({.args = {"--test-hooks"}});
  // An event stream that stops reading after its greeting, with a small receive window.
  Client reader(h.port(), 4096);
  reader.send("GET /events?token=" + h.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
              "\r\n\r\n");
  std::string stream;
  while (stream.find(": connected\n\n") == std::string::npos) ASSERT_GT(reader.read(stream), 0);
  h.listen("task-event");

  // A task printing a million lines as fast as it can, with a progress reading every 1,000.
  const std::string script =
      "BEGIN { for (i = 1; i <= 1000000; i++) { print \"line \" i; if (i % 1000 == 0) print \"progress:\" i / 10000 } "
      "}";
  Reply enqueued =
      h.invoke("test:enqueue", json::object({{"spec", json::object({{"program", "/usr/bin/awk"},
                                                                    {"argv", json::Value(json::Array{script})},
                                                                    {"parser", "test"}})}}));
  ASSERT_TRUE(enqueued.ok) << enqueued.raw;
  const std::string id = enqueued.value.as_string();
  auto status = [&] {
    Reply tasks = h.invoke("test:tasks_snapshot");
    for (const auto& t : tasks.value.as_array())
      if (t.find("id")->as_string() == id) return t.find("status")->as_string();
    return std::string("missing");
  };
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (status() != "success" && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(status(), "success");

  // The stream's queue stayed at its bound: log lines were dropped, progress merged.
  Reply streams = h.invoke("test:event_streams");
  ASSERT_TRUE(streams.ok) << streams.raw;
  ASSERT_EQ(streams.value.as_array().size(), 1u);
  const json::Value& st = streams.value.as_array()[0];
  EXPECT_LE(st.find("peak")->as_uint(), 2000u);
  EXPECT_GT(st.find("dropped")->as_uint(), 100'000u);
  EXPECT_GT(st.find("merged")->as_uint(), 0u);
  EXPECT_LT(peak_rss_kib(h.pid()), 256 * 1024) << "KiB at peak";

  // Reading again, the stream brings every status change, in order, and the last line.
  std::vector<std::string> statuses;
  std::string last_line;
  std::size_t logs = 0;
  size_t at = 0;
  while (statuses.empty() || statuses.back() != "success") {
    size_t end = stream.find("\n\n", at);
    if (end == std::string::npos) {
      ASSERT_GT(reader.read(stream), 0) << "the stream ended before the task's end";
      continue;
    }
    std::string block = stream.substr(at, end - at);
    at = end + 2;
    if (block.rfind("data: ", 0) != 0) continue;
    json::Value frame = json::parse(block.substr(6));
    const json::Value& payload = *frame.find("payload");
    const std::string type = payload.find("type")->as_string();
    const json::Value& data = *payload.find("data");
    if (type == "changed" && data.find("id")->as_string() == id) statuses.push_back(data.find("status")->as_string());
    if (type == "log") {
      ++logs;
      last_line = data.find("line")->as_string();
    }
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "running", "success"}));
  EXPECT_LT(logs, 500'000u);
  EXPECT_EQ(last_line, "progress:100");  // the tool's last line
}

}  // namespace
}  // namespace tessary::testing
