// aria2 downloads end to end: aria2_submit through tessary-headless, the task engine, real
// aria2c, a loopback HTTP server, tracker and seeders.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "../task/engine_support.hpp"
#include "support/loopback_server.hpp"
#include "swarm.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

std::string payload_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 7) % 253);
  return s;
}

std::string quoted(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

class Aria2Submit : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp());
    fs::create_directories(out());
    fs::create_directories(seed_dir());
    std::ofstream(seed_dir() / "payload.bin", std::ios::binary) << payload_bytes(400000);
  }
  fs::path tmp() const { return base_.path() / "tmp"; }
  // The program's own folder for temporary files, where a task's folder lives.
  static fs::path temp_of(Engine& e) { return e.data_dir() / "temp"; }
  // Nothing of a task is left there, nor in the system's temporary folder.
  bool no_temp_left(Engine& e) const {
    std::error_code ec;
    return fs::is_empty(tmp()) && (!fs::exists(temp_of(e)) || fs::is_empty(temp_of(e), ec));
  }
  fs::path out() const { return base_.path() / "out"; }
  fs::path seed_dir() const { return base_.path() / "seed"; }

  std::unique_ptr<Engine> engine(std::map<std::string, std::string> env = {}) {
    env["TMPDIR"] = tmp().string();
    if (!env.count("TESSARY_TRACKER_LIST_URL")) env["TESSARY_TRACKER_LIST_URL"] = "http://127.0.0.1:9/none";
    return std::make_unique<Engine>(std::nullopt, std::move(env));
  }
  Reply submit(Engine& e, const std::string& form) {
    return e.host().invoke("aria2_submit",
                           json::object({{"intent", json::object({{"type", "form"}, {"data", json::parse(form)}})}}));
  }
  std::string submitted(Engine& e, const std::string& form) {
    Reply r = submit(e, form);
    EXPECT_TRUE(r.ok) << r.raw;
    if (!r.ok || !r.value.find("taskId")) return {};
    return r.value.find("taskId")->as_string();
  }
  bool saw(Engine& e, const std::string& id, const std::string& prefix) {
    for (const auto& s : e.summary(id))
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string form_for(const std::string& source_key, const std::string& source) {
    return "{" + quoted(source_key) + ":" + quoted(source) + ",\"outputDirectory\":" + quoted(out().string()) +
           R"(,"dht":false,"peerExchange":false,"lpd":false,"injectTrackers":false})";
  }

  TempDir base_;
};

// A blank output folder is the default one (Downloads/Tessary of the home), given to aria2c as
// its folder; a plain download asks for no tracker list.
TEST_F(Aria2Submit, HttpDownloadWithProgressIntoTheDefaultFolder) {
  LoopbackServer files;
  const std::string body = payload_bytes(600000);
  files.route("/file.bin", [&](const ServedRequest&) { return ServedResponse{200, body, {}}; });
  std::atomic<int> list_asked{0};
  files.route("/trackers.txt", [&](const ServedRequest&) {
    ++list_asked;
    return ServedResponse{200, "udp://tracker.example:1/announce\n", {}};
  });
  auto e = engine({{"TESSARY_TRACKER_LIST_URL", files.base() + "/trackers.txt"}});
  const fs::path folder = e->host().home() / "Downloads" / "Tessary";
  const std::string url = files.base() + "/file.bin?token=secret";
  std::string id =
      submitted(*e, R"({"uri":)" + quoted(url) +
                        R"(,"outputDirectory":"  ","maxDownloadLimit":"150K","referer":"https://u:pw@r.example/"})");
  ASSERT_FALSE(id.empty());
  auto done = e->wait_status(id, "success", 60s);
  ASSERT_TRUE(done) << ::testing::PrintToString(e->summary(id));
  EXPECT_EQ(util::read_file(folder / "file.bin").value_or("<unread>"), body);
  EXPECT_EQ(done->find("workingDir")->as_string(), folder.string());
  EXPECT_EQ(json::to_string(*done->find("outputPaths")), json::to_string(json::Value(json::Array{folder.string()})));
  EXPECT_EQ(done->find("feature")->as_string(), "aria2");
  EXPECT_EQ(done->find("pool")->as_string(), "download");
  EXPECT_EQ(done->find("tool")->as_string(), "aria2c");
  EXPECT_TRUE(done->find("toolVersion")->is_null());
  EXPECT_EQ(done->find("title")->as_string(), "Download " + files.base() + "/file.bin?token=***");
  const std::string intent = json::to_string(*done->find("intent"));
  EXPECT_EQ(intent.find("secret"), std::string::npos) << intent;
  EXPECT_EQ(intent.find("pw@"), std::string::npos) << intent;
  EXPECT_TRUE(saw(*e, id, "changed:running+progress:{\"percent\":null,\"detail\":\"Preparing task\"}"))
      << ::testing::PrintToString(e->summary(id));
  bool downloading = false;
  for (const auto& s : e->summary(id)) downloading = downloading || s.find("|Downloading · ") != std::string::npos;
  EXPECT_TRUE(downloading) << ::testing::PrintToString(e->summary(id));
  auto log = e->log_lines(id);
  ASSERT_FALSE(log.empty());
  bool command_line = false;
  for (const auto& l : log)
    if (l.find("aria2c ") != std::string::npos && l.find("--continue=true") != std::string::npos)
      command_line = l.find("secret") == std::string::npos && l.find("pw@") == std::string::npos &&
                     l.find("--bt-tracker") == std::string::npos && l.find("--dir") == std::string::npos;
  EXPECT_TRUE(command_line) << ::testing::PrintToString(log);
  EXPECT_EQ(list_asked, 0);
  // the folder of the option files goes once the task has ended
  EXPECT_TRUE(no_temp_left(*e));
}

// What keeps a download from starting or finishing is said with its subject: the folder that
// cannot be made (at once), the host that refuses (as the task's reason, from aria2's own words
// rather than its closing summary).
TEST_F(Aria2Submit, FailuresNameTheirSubject) {
  auto e = engine();
  std::ofstream(base_.path() / "a-file") << "x";
  const fs::path blocked = base_.path() / "a-file" / "sub";
  EXPECT_EQ(submit(*e, R"({"uri":"http://127.0.0.1:9/x","outputDirectory":)" + quoted(blocked.string()) + "}").error(),
            "Cannot create the folder " + blocked.string() + ": " + (base_.path() / "a-file").string() +
                " is a file, not a folder");

  std::string id = submitted(*e, R"({"uri":"http://127.0.0.1:9/x","outputDirectory":)" + quoted(out().string()) + "}");
  auto done = e->wait_status(id, "failed", 60s);
  ASSERT_TRUE(done) << ::testing::PrintToString(e->summary(id));
  const std::string reason = done->find("failureReason")->as_string();
  EXPECT_NE(reason.find("Connection refused"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("Download Results"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("'-l' option"), std::string::npos) << reason;
}

TEST_F(Aria2Submit, TorrentAndMagnetFromALocalSwarm) {
  Swarm swarm;
  auto made = make_torrent(seed_dir() / "payload.bin", swarm.announce(), false);
  fs::path torrent = base_.path() / "public.torrent";
  std::ofstream(torrent, std::ios::binary) << made.bytes;
  swarm.seed(torrent, seed_dir());
  auto e = engine();

  // With no tracker list to be had (none cached, its server gone), the log says so once and the
  // download goes on with the torrent's own tracker.
  std::string with_trackers = form_for("torrentFile", torrent.string());
  with_trackers.replace(with_trackers.find(R"("injectTrackers":false)"), 22, R"("injectTrackers":true)");
  std::string by_file = submitted(*e, with_trackers);
  ASSERT_TRUE(e->wait_status(by_file, "success", 90s)) << ::testing::PrintToString(e->summary(by_file));
  EXPECT_EQ(util::read_file(out() / "payload.bin").value_or("<unread>"),
            util::read_file(seed_dir() / "payload.bin").value_or("<seed unread>"));
  const auto file_log = e->log_lines(by_file);
  EXPECT_EQ(std::count_if(file_log.begin(), file_log.end(),
                          [](const std::string& l) {
                            return l.find("Failed to fetch the tracker list: Cannot connect to 127.0.0.1:9") !=
                                   std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(file_log);
  fs::remove_all(out());
  fs::create_directories(out());

  const std::string magnet = "magnet:?xt=urn:btih:" + made.info_hash_hex + "&tr=" + swarm.announce();
  std::string by_link = submitted(*e, form_for("uri", magnet));
  auto done = e->wait_status(by_link, "success", 90s);
  ASSERT_TRUE(done) << ::testing::PrintToString(e->summary(by_link));
  EXPECT_TRUE(saw(*e, by_link, "progress:null|Fetching torrent metadata"))
      << ::testing::PrintToString(e->summary(by_link));
  EXPECT_EQ(done->find("title")->as_string(), "Magnet download " + made.info_hash_hex);
  EXPECT_EQ(util::read_file(out() / "payload.bin").value_or("<unread>"),
            util::read_file(seed_dir() / "payload.bin").value_or("<seed unread>"));
  EXPECT_TRUE(eventually([&] { return no_temp_left(*e); }));
}

TEST_F(Aria2Submit, PrivateTorrentsAreRefusedAndNothingIsDownloaded) {
  Swarm swarm;
  auto made = make_torrent(seed_dir() / "payload.bin", swarm.announce(), true);
  fs::path torrent = base_.path() / "private.torrent";
  std::ofstream(torrent, std::ios::binary) << made.bytes;
  swarm.seed(torrent, seed_dir());
  auto e = engine();
  for (const auto& form : {form_for("torrentFile", torrent.string()),
                           form_for("uri", "magnet:?xt=urn:btih:" + made.info_hash_hex + "&tr=" + swarm.announce())}) {
    std::string id = submitted(*e, form);
    ASSERT_TRUE(e->wait_status(id, "failed", 90s)) << ::testing::PrintToString(e->summary(id));
    auto log = e->log_lines(id);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) {
                             return l.find("Private torrents (PT) are not supported") != std::string::npos;
                           }),
              log.end())
        << ::testing::PrintToString(log);
  }
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_TRUE(eventually([&] { return no_temp_left(*e); }));
}

TEST_F(Aria2Submit, MagnetWithoutPeersTimesOutAndCancelEndsTheMetadataRun) {
  auto e = engine({{"TESSARY_ARIA2_METADATA_TIMEOUT", "3"}});
  const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&tr=http://127.0.0.1:9/a";
  std::string id = submitted(*e, form_for("uri", magnet));
  ASSERT_TRUE(e->wait_status(id, "failed", 60s)) << ::testing::PrintToString(e->summary(id));
  auto log = e->log_lines(id);
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& l) {
                           return l.find("Torrent metadata could not be fetched within 120 seconds; please retry") !=
                                  std::string::npos;
                         }),
            log.end())
      << ::testing::PrintToString(log);
  EXPECT_TRUE(eventually([&] { return !process_with_argument(temp_of(*e).string()); }));
  EXPECT_TRUE(eventually([&] { return no_temp_left(*e); }));

  auto slow = engine({{"TESSARY_ARIA2_METADATA_TIMEOUT", "300"}});
  std::string canceled = submitted(*slow, form_for("uri", magnet));
  ASSERT_TRUE(eventually([&] { return process_with_argument(temp_of(*slow).string()); }));
  slow->cancel(canceled);
  ASSERT_TRUE(slow->wait_status(canceled, "canceled", 30s)) << ::testing::PrintToString(slow->summary(canceled));
  EXPECT_TRUE(eventually([&] { return !process_with_argument(temp_of(*slow).string()); }));
  EXPECT_TRUE(eventually([&] { return no_temp_left(*slow); }));
}

// A loopback server that takes connections and never answers; notes when a peer hangs up.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int accepted() const { return accepted_; }
  int hung_up() const { return hung_up_; }

 private:
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int c : clients_) fds.push_back({c, POLLRDHUP, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        if (int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
          clients_.push_back(c);
          ++accepted_;
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & (POLLRDHUP | POLLHUP)) {
          ++hung_up_;
          std::erase(clients_, fds[i].fd);
          ::close(fds[i].fd);
        }
    }
  }
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0}, hung_up_{0};
  std::vector<int> clients_;
  std::thread thread_;
};

// The file that hands aria2c a link's credentials lives in the program's own folder for temporary
// files, owner only, never in the system's; what a crash leaves there is gone at the next start.
TEST_F(Aria2Submit, SecretFilesStayInTheProgramsFolderAndACrashLeavesNone) {
  SilentServer server;
  TempDir home;
  const std::map<std::string, std::string> env = {{"TMPDIR", tmp().string()},
                                                  {"TESSARY_TRACKER_LIST_URL", "http://127.0.0.1:9/none"}};
  auto e = std::make_unique<Engine>(home.path(), env);
  const std::string link = "http://user:s3cret@" + server.url("/f.bin").substr(std::strlen("http://"));
  const std::string id = submitted(*e, form_for("uri", link));
  ASSERT_TRUE(e->wait_status(id, "running"));
  ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }));
  fs::path uris;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = util::read_file(entry.path() / "cmdline").value_or("");
    const auto at = cmdline.find(std::string("--input-file=") + temp_of(*e).string());
    if (at != std::string::npos) uris = cmdline.substr(at + 13, cmdline.find('\0', at) - at - 13);
  }
  ASSERT_FALSE(uris.empty()) << "aria2c reads no links file from " << temp_of(*e);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(uris.parent_path().parent_path(), temp_of(*e));
  EXPECT_EQ(mode(temp_of(*e)), 0700u);
  EXPECT_EQ(mode(uris.parent_path()), 0700u);
  EXPECT_EQ(mode(uris), 0600u);
  EXPECT_NE(util::read_file(uris).value_or("").find("s3cret"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp()));

  e->host().kill_hard();
  e.reset();
  EXPECT_TRUE(fs::exists(uris));  // what the crash left
  auto again = std::make_unique<Engine>(home.path(), env);
  EXPECT_FALSE(fs::exists(uris.parent_path()));
  EXPECT_TRUE(no_temp_left(*again));
}

TEST_F(Aria2Submit, CancelDuringTheTrackerListDownloadEndsItAtOnce) {
  SilentServer list;
  auto e = engine({{"TESSARY_TRACKER_LIST_URL", list.url("/trackers_best.txt")}});
  std::string id = submitted(*e, R"({"uri":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567",)"
                                 R"("outputDirectory":)" +
                                     quoted(out().string()) + R"(,"injectTrackers":true})");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return list.accepted() == 1; }));
  e->cancel(id);
  // Well inside the list client's 20-second limit: the cancel does not wait for it.
  ASSERT_TRUE(e->wait_status(id, "canceled", 10s)) << ::testing::PrintToString(e->summary(id));
  EXPECT_TRUE(eventually([&] { return list.hung_up() == 1; }, 10s));
}

TEST_F(Aria2Submit, FailuresAnsweredBySubmit) {
  fs::path empty_path = base_.path() / "no-tools";
  fs::create_directories(empty_path);
  auto e = engine({{"PATH", empty_path.string()}});
  EXPECT_EQ(submit(*e, R"({})").error(), "Please enter a download URL or select a torrent file");
  EXPECT_EQ(submit(*e, R"({"uri":"https://example.com/a"})").error(),
            "aria2 not found, please install it on the dependencies page first");
  Reply preview = e->host().invoke(
      "aria2_preview",
      json::object(
          {{"intent", json::object({{"type", "form"}, {"data", json::parse(R"({"uri":"https://example.com/a"})")}})}}));
  ASSERT_TRUE(preview.ok);
  EXPECT_EQ(preview.value.find("display")->as_string().rfind("aria2c ", 0), 0u);
  Reply manual = e->host().invoke(
      "aria2_submit",
      json::object({{"intent", json::object({{"type", "manual"},
                                             {"data", json::object({{"argv", json::Value(json::Array{"-v"})}})}})}}));
  EXPECT_EQ(manual.error(), "Use the download form; arbitrary aria2 commands are not supported");

  auto with_tool = engine();
  std::string a = submitted(*with_tool, R"({"uri":"http://127.0.0.1:9/x","injectTrackers":false})");
  std::string b = submitted(*with_tool, R"({"uri":"http://127.0.0.1:9/x","injectTrackers":false})");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tessary::testing
