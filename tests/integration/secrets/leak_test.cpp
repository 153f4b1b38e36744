// Secrets never leave the program in clear. A table of secret shapes (URL user information in
// several schemes and scheme-relative, secret query names, addresses inside query values, path
// parameters and tracker passkeys, cookies, bearer and basic headers, headers nobody listed as
// secret, FFmpeg's key options, user agents with tokens, tokens in option values, abbreviated
// options, addresses after "--", proxies with and without a scheme, nested form members, cookie,
// header and params members of the music page's form) goes through every entry point of
// tessary-headless: the previews, failing calls,
// submissions, the update check and the settings proxy. The tasks run: real yt-dlp, aria2c and
// FFmpeg against a loopback site, the fake BBDown (it prints its arguments and each part of them,
// in many encodings, the proxy variables, its own login in an overlong line, and fails naming a
// cookie's value cut apart) and the fake musicdl (a failing search names its cookies). Then every place the program
// keeps or shows text is searched for every secret: the preview answers, failure texts, tasks_snapshot, every event,
// every file in the data folder (tasks.db and the logs included), the diagnostics exports, and the
// command lines of the running yt-dlp and aria2c. The tools must still get the real values:
// BBDown's recorded arguments, the option and batch files yt-dlp and aria2c read, and the
// requests the site received hold them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../music/music_support.hpp"
#include "../support/headless.hpp"
#include "base/json/value.hpp"
#include "base/util/fs.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A site on 127.0.0.1 that answers every request with a few bytes of "video" (404 for targets
// holding "/missing"), also as a proxy (absolute targets), and records each request's head. A
// request whose target holds "/hold/" waits until release(), so that the test can look at the
// tool that sent it while it runs.
class Site {
 public:
  Site() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Site() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      released_ = true;
    }
    cv_.notify_all();
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  // Waits until, for each of `parts`, a held request's target holds it; false when that has not
  // happened within `limit`.
  bool wait_held(const std::vector<std::string>& parts, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
        return std::any_of(held_.begin(), held_.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
      });
    });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }
  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    head.resize(head.find("\r\n\r\n"));
    std::istringstream words(head.substr(0, head.find("\r\n")));
    std::string method, target;
    words >> method >> target;
    {
      std::unique_lock lock(mutex_);
      heads_.push_back(head);
      if (target.find("/hold/") != std::string::npos && !released_) {
        held_.push_back(target);
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
    }
    if (target.find("/missing") != std::string::npos) {
      send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::string body(4096, 'v');
    send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n");
    if (method != "HEAD") send_all(c, body);
  }
  static void send_all(int c, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
      const ssize_t n = ::send(c, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool released_ = false;
  std::vector<std::string> held_;  // targets
  std::vector<std::string> heads_;
};

// Where the real value of a secret must show up afterwards.
enum class Reaches { unchecked, bbdown_arguments, ytdlp_options, aria2_files, site };

struct Shape {
  std::string name;
  std::string secret;
  Reaches reaches;
};

// The table: each shape gets a secret of its own, letters and digits that no other text holds.
class Shapes {
 public:
  std::string operator()(std::string name, Reaches reaches = Reaches::unchecked) {
    char secret[16];
    std::snprintf(secret, sizeof secret, "Zq%03dXwQk", static_cast<int>(rows_.size()));
    rows_.push_back({std::move(name), secret, reaches});
    return secret;
  }
  const std::vector<Shape>& rows() const { return rows_; }

 private:
  std::vector<Shape> rows_;
};

json::Value form_intent(json::Value form) { return json::object({{"type", "form"}, {"data", std::move(form)}}); }

json::Value manual_intent(const std::vector<std::string>& argv) {
  json::Array a;
  for (const auto& s : argv) a.emplace_back(s);
  return json::object({{"type", "manual"}, {"data", json::object({{"argv", json::Value(std::move(a))}})}});
}

json::Value intent_args(json::Value intent) { return json::object({{"intent", std::move(intent)}}); }

json::Value strings(const std::vector<std::string>& list) {
  json::Array a;
  for (const auto& s : list) a.emplace_back(s);
  return json::Value(std::move(a));
}

std::string read_all(const fs::path& p) { return util::read_file(p).value_or(std::string()); }

// Whether a process is a descendant of `ancestor`: other tests (and other programs) may run the
// same tools at the same time, with option files of their own.
bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return false;
    pid_t parent = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %*c %d", &parent) != 1) return false;
    if (parent == ancestor) return true;
    pid = parent;
  }
  return false;
}

// A text the test searched, and the place it came from.
struct Sink {
  std::string place;
  std::string text;
};

TEST(Secrets, NoSinkShowsThemWhileTheToolsGetThem) {
  Site site;
  Machine m;  // a home with musicdl installed by pipx (the fake package)
  TempDir tools, record, exports;
  for (const char* tool : {"yt-dlp", "aria2c", "ffmpeg", "ffprobe"}) {
    if (!fs::exists(fs::path("/usr/bin") / tool)) GTEST_SKIP() << tool << " is not installed";
    fs::create_symlink(fs::path("/usr/bin") / tool, tools.path() / tool);
  }
  fs::copy_file(fakes() / "secrets/BBDown", tools.path() / "BBDown");
  const fs::path bbdown_record = record.path() / "bbdown-arguments.txt";

  Shapes shape;
  const std::string site_host = site.host();
  std::vector<Sink> sinks;
  auto failure_of = [&](Headless& h, const std::string& cmd, const json::Value& args) {
    Reply r = h.invoke(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " did not fail: " << r.raw;
    sinks.push_back({cmd + " failure", r.raw});
  };
  auto preview_of = [&](Headless& h, const std::string& cmd, const json::Value& args) {
    Reply r = h.invoke(cmd, args);
    ASSERT_TRUE(r.ok) << cmd << ": " << r.raw;
    if (r.value.is_string()) {
      sinks.push_back({cmd + " display", r.value.as_string()});
    } else {
      sinks.push_back({cmd + " display", r.value.find("display")->as_string()});
      sinks.push_back({cmd + " argvRedacted", json::to_string(*r.value.find("argvRedacted"))});
    }
  };
  std::vector<std::string> task_ids;
  auto submit = [&](Headless& h, const std::string& cmd, const json::Value& args) {
    Reply r = h.invoke(cmd, args);
    ASSERT_TRUE(r.ok) << cmd << ": " << r.raw;
    sinks.push_back({cmd + " answer", r.raw});
    if (const json::Value* id = r.value.find("taskId")) task_ids.push_back(id->as_string());
    if (const json::Value* ids = r.value.find("taskIds"))
      for (const auto& id : ids->as_array()) task_ids.push_back(id.as_string());
  };

  // A per-user install (a stand-in program, never started), so that install_update reads the proxy.
  const fs::path versions = record.path() / "install/lib/tessary";
  fs::create_directories(versions / "3.2.0");
  std::ofstream(versions / "3.2.0/tessary") << "#!/bin/sh\n";
  fs::create_symlink("3.2.0", versions / "current");

  Headless h(m.options({{"PATH", tools.path().string() + ":/usr/bin:/bin"},
                        {"FAKE_TOOL_RECORD", bbdown_record.string()},
                        {"FAKE_TOOL_LOGIN", shape("BBDown's own login cut with an overlong line")},
                        {"TESSARY_ARIA2_METADATA_TIMEOUT", "3"},
                        {"TESSARY_UPDATE_INSTALL_ROOT", (record.path() / "install").string()},
                        {"LANGUAGE", "en"}}));
  h.open_events();
  h.listen("task-event");
  h.listen("job-state");

  // The settings proxy: every task's child gets it in its environment.
  const std::string settings_proxy_secret = shape("settings proxy password");
  {
    Reply current = h.invoke("app_settings");
    ASSERT_TRUE(current.ok) << current.raw;
    json::Value settings = current.value;
    for (auto& member : settings.as_object())
      if (member.key == "proxy") member.value = json::Value("http://pxuser:" + settings_proxy_secret + "@" + site_host);
    Reply saved = h.invoke("save_app_settings", json::object({{"settings", settings}}));
    ASSERT_TRUE(saved.ok) << saved.raw;
  }

  // bilibili: form and manual, previewed and run by the fake BBDown.
  const json::Value bilibili_form = json::object({
      {"url", json::Value("https://bbuser:" + shape("bilibili url password", Reaches::bbdown_arguments) +
                          "%2Fz@b23.tv/abc?access_key=" + shape("bilibili url access_key", Reaches::bbdown_arguments))},
      {"cookie", json::Value("SESSDATA=" + shape("bilibili cookie field", Reaches::bbdown_arguments) +
                             "; bili_jct=" + shape("bilibili cookie bili_jct", Reaches::bbdown_arguments))},
      // BBDown echoes it JSON-escaped ("tok\/en") and percent-encoded ("tok%2Fen%20") as well.
      {"accessToken", json::Value("tok/en " + shape("bilibili access token field", Reaches::bbdown_arguments))},
      {"aria2cArgs",
       json::Value("--header=\"Cookie: a=" + shape("aria2cArgs cookie header", Reaches::bbdown_arguments) +
                   "\" --header \"X-Ticket: " + shape("aria2cArgs unlisted header", Reaches::bbdown_arguments) +
                   "\" --header=\"Authentication\xEF\xBC\x9A" +
                   shape("aria2cArgs full-width colon header", Reaches::bbdown_arguments) +
                   "\" --all-proxy=http://u:" + shape("aria2cArgs proxy password", Reaches::bbdown_arguments) +
                   "@127.0.0.1:1 --http-passwd " + shape("aria2cArgs http password", Reaches::bbdown_arguments))},
      {"extraArgs",
       json::Value("--cookie=" + shape("bilibili extra cookie joined", Reaches::bbdown_arguments) + "\r\n-token " +
                   shape("bilibili extra short token", Reaches::bbdown_arguments) + "\n--debug")},
  });
  const std::vector<std::string> bilibili_manual = {
      "https://www.bilibili.com/video/BV1xx411c7mD?sig=" +
          shape("bilibili manual sig query", Reaches::bbdown_arguments),
      "-c",
      shape("bilibili manual -c cookie", Reaches::bbdown_arguments),
      "--access-token:" + shape("bilibili manual colon token", Reaches::bbdown_arguments),
      "--aria2c-args",
      "--header='Authorization: Bearer " + shape("aria2cArgs bearer", Reaches::bbdown_arguments) + "'"};
  preview_of(h, "bilibili_preview", intent_args(form_intent(bilibili_form)));
  preview_of(h, "bilibili_preview", intent_args(manual_intent(bilibili_manual)));
  submit(h, "bilibili_submit", intent_args(form_intent(bilibili_form)));
  submit(h, "bilibili_submit", intent_args(manual_intent(bilibili_manual)));

  // yt-dlp: every secret option, abbreviated ones included. The run goes through the site as its
  // proxy and waits there; options the installed yt-dlp does not know are only previewed.
  const std::vector<std::string> ytdlp_run = {
      "--prox",
      "http://yu:" + shape("yt-dlp abbreviated proxy password", Reaches::ytdlp_options) + "@" + site_host,
      "--add-header",
      "Cookie:yc=" + shape("yt-dlp cookie header", Reaches::site),
      "--add-headers",
      "Authorization: Bearer " + shape("yt-dlp bearer header", Reaches::site),
      "--add-header",
      "X-Passcode:" + shape("yt-dlp unlisted header", Reaches::site),
      "--user-agent",
      "tessary-test token=" + shape("yt-dlp user agent token", Reaches::site),
      "--passw",
      shape("yt-dlp abbreviated password", Reaches::ytdlp_options),
      "-u",
      shape("yt-dlp short username", Reaches::ytdlp_options),
      "--video-passw=" + shape("yt-dlp video password joined", Reaches::ytdlp_options),
      "-2",
      shape("yt-dlp two-factor code", Reaches::ytdlp_options),
      "--client-certificate-password",
      shape("yt-dlp certificate password", Reaches::ytdlp_options),
      "--no-playlist",
      "--prefer-insecure",
      "-o",
      (record.path() / "clip.%(ext)s").string(),
      // An address after "--" (it goes into a batch file), scheme-relative (yt-dlp reads "//" in
      // the scheme it prefers: http here), with an address encoded in a query value.
      "--",
      "//" + site_host + "/hold/clip.mp4?sig=" + shape("yt-dlp sig query", Reaches::site) +
          "&X-Amz-Signature=" + shape("yt-dlp x-amz-signature query", Reaches::site) + "&next=http%3A%2F%2Fqu%3A" +
          shape("yt-dlp encoded address in a query value") + "%40in.example%2F",
  };
  // Scheme-relative with credentials: yt-dlp sends them as basic authorization (in place of any
  // other), so in a run of its own.
  const std::vector<std::string> ytdlp_relative = {
      "--prefer-insecure", "-o", (record.path() / "relative.%(ext)s").string(),
      "//sru:" + shape("yt-dlp scheme-relative password", Reaches::site) + "@" + site_host + "/relative.mp4"};
  std::vector<std::string> ytdlp_preview_only(ytdlp_run.begin(), ytdlp_run.end() - 2);
  for (const std::string& extra : std::vector<std::string>{
           "--ap-password", shape("yt-dlp adobe pass password"), "--netrc-cmd",
           "gpg -d " + shape("yt-dlp netrc command"), "-vp" + shape("yt-dlp grouped short password"),
           "--geo-verification-proxy=socks5://g:" + shape("yt-dlp geo proxy password") + "@h:1", "--extractor-args",
           "youtube:po_token=web+" + shape("yt-dlp extractor po_token")})
    ytdlp_preview_only.push_back(extra);
  ytdlp_preview_only.insert(ytdlp_preview_only.end(), ytdlp_run.end() - 2, ytdlp_run.end());
  preview_of(h, "network_preview", intent_args(manual_intent(ytdlp_preview_only)));
  const json::Value network_form = json::object({
      {"url", json::Value("https://nu:" + shape("web video url password") +
                          "@127.0.0.1:1/v?token=" + shape("web video url token") +
                          "&x-goog-signature=" + shape("web video goog signature") + "&next=https%3A%2F%2Fen%3A" +
                          shape("web video encoded address password") + "%40in.example%2F")},
      {"proxy", json::Value("socks5h://pu:" + shape("web video socks5h proxy") + "@127.0.0.1:1")},
  });
  preview_of(h, "network_preview", intent_args(form_intent(network_form)));
  submit(h, "network_submit", intent_args(manual_intent(ytdlp_run)));
  preview_of(h, "network_preview", intent_args(manual_intent(ytdlp_relative)));
  submit(h, "network_submit", intent_args(manual_intent(ytdlp_relative)));
  submit(h, "network_submit", intent_args(form_intent(network_form)));
  preview_of(
      h, "network_probe",
      json::object(
          {{"intent", form_intent(json::object({{"url", json::Value(site.base() + "/clip.mp4?signature=" +
                                                                    shape("probe signature query", Reaches::site))}}))},
           {"kind", json::Value("metadata")}}));
  failure_of(
      h, "network_probe",
      json::object({{"intent", form_intent(json::object(
                                   {{"url", json::Value(site.base() + "/missing?key=" + shape("probe key query"))}}))},
                    {"kind", json::Value("formats")}}));
  failure_of(h, "network_submit",
             intent_args(form_intent(json::object({{"url", json::Value("https://v.example/watch")},
                                                   {"retries", json::Value("token=" + shape("form reader echo"))}}))));
  // An address after "--" that no batch file can carry is refused, not shown to others.
  failure_of(h, "network_submit",
             intent_args(manual_intent({"--", "https://lu:" + shape("yt-dlp unbatchable address") + "@h/a #b"})));

  // aria2: a plain download through a proxy written without a scheme, and a magnet whose tracker
  // carries a passkey; both wait at the site.
  const json::Value aria2_form = json::object({
      {"uri", json::Value("http://au:" + shape("aria2 uri password", Reaches::site) + "@" + site_host +
                          "/hold/file.bin?session=" + shape("aria2 uri session query", Reaches::site))},
      {"allProxy", json::Value("apu:" + shape("aria2 proxy without scheme", Reaches::aria2_files) + "@" + site_host)},
      {"referer", json::Value("https://ref.example/?auth=" + shape("aria2 referer auth query", Reaches::aria2_files))},
      {"header", json::Value("Cookie: ac=" + shape("aria2 cookie header", Reaches::site) + "\r\nAuthorization: Basic " +
                             shape("aria2 basic header", Reaches::site) +
                             "\nX-Api-Key: " + shape("aria2 api key header", Reaches::site) +
                             "\nDPoP: " + shape("aria2 unlisted header", Reaches::site))},
      {"userAgent", json::Value("tessary-test access_token=" + shape("aria2 user agent token", Reaches::site))},
      {"injectTrackers", json::Value(false)},
      {"split", json::Value(1)},
      {"maxConnectionPerServer", json::Value(1)},
      {"outputDirectory", json::Value((record.path() / "aria2 out").string())},
  });
  const std::string passkey = shape("magnet tracker passkey", Reaches::site);
  const json::Value magnet_form = json::object({
      {"uri", json::Value("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&tr=http%3A%2F%2F" + site_host +
                          "%2Fhold%2Fannounce%3Fpasskey%3D" + passkey)},
      {"injectTrackers", json::Value(false)},
      {"outputDirectory", json::Value((record.path() / "magnet out").string())},
  });
  const json::Value tracker_form = json::object({
      {"uri",
       json::Value("http://tracker.example/announce/" + shape("tracker path passkey") +
                   shape("tracker path passkey (second half)") + ";jsessionid=" + shape("jsessionid path parameter"))},
  });
  preview_of(h, "aria2_preview", intent_args(form_intent(aria2_form)));
  preview_of(h, "aria2_preview", intent_args(form_intent(magnet_form)));
  preview_of(h, "aria2_preview", intent_args(form_intent(tracker_form)));
  submit(h, "aria2_submit", intent_args(form_intent(aria2_form)));
  submit(h, "aria2_submit", intent_args(form_intent(magnet_form)));
  // A line break in a value aria2c sends as a header would inject one: refused.
  failure_of(h, "aria2_submit",
             intent_args(form_intent(json::object(
                 {{"uri", json::Value(site.base() + "/file.bin")},
                  {"referer", json::Value("https://r.example/\r\nX-Token: " + shape("aria2 referer line break"))}}))));

  // FFmpeg: a manual command reading from the site with headers and cookies; a form whose input is
  // an address (the submission fails on it and says so).
  const std::vector<std::string> ffmpeg_manual = {
      "-headers",
      "X-Session: fs=" + shape("ffmpeg -headers session", Reaches::site) +
          "\r\nX-Auth-Token: " + shape("ffmpeg -headers token", Reaches::site) +
          "\r\nX-Sid: " + shape("ffmpeg -headers unlisted", Reaches::site) + "\r\n",
      "-cookies",
      "fk=" + shape("ffmpeg -cookies value", Reaches::site) + "; path=/",
      "-i",
      site.base() + "/media.mp4?api_key=" + shape("ffmpeg input api_key", Reaches::site),
      "-f",
      "null",
      "-"};
  std::vector<std::string> ffmpeg_preview_only = ffmpeg_manual;
  ffmpeg_preview_only.insert(
      ffmpeg_preview_only.begin(),
      {"-http_proxy", "socks4://f:" + shape("ffmpeg socks4 proxy") + "@127.0.0.1:1", "-passphrase",
       shape("ffmpeg srt passphrase"), "-decryption_key", shape("ffmpeg decryption key"), "-activation_bytes",
       shape("ffmpeg activation bytes"), "-rtmp_playpath", shape("ffmpeg rtmp stream key"), "-srtp_in_params",
       "AES_CM_128_HMAC_SHA1_80 " + shape("ffmpeg srtp params")});
  preview_of(h, "media_preview", intent_args(manual_intent(ffmpeg_preview_only)));
  const json::Value media_form =
      json::object({{"input", json::Value("https://mu:" + shape("media form input password") +
                                          "@h.example/v.mp4?signature=" + shape("media form input signature"))},
                    {"operation", json::Value("remux")}});
  preview_of(h, "media_preview", intent_args(form_intent(media_form)));
  submit(h, "media_submit", json::object({{"inputs", strings({})}, {"intent", manual_intent(ffmpeg_manual)}}));
  failure_of(h, "media_submit",
             json::object({{"inputs", strings({"/nonexistent/clip.mp4?token=" + shape("media input path token")})},
                           {"intent", form_intent(media_form)}}));

  // Music: the preview and a playlist task.
  preview_of(h, "musicdl_preview",
             json::object(
                 {{"request",
                   json::object({
                       {"keyword", json::Value("--proxy=http://mu:" + shape("music keyword proxy") + "@h:1")},
                       {"playlistUrl",
                        json::Value("https://pu:" + shape("music preview playlist password") +
                                    "@music.example/playlist/1?token=" + shape("music preview playlist token"))},
                       {"musicSources", strings({"NeteaseMusicClient"})},
                       {"initMusicClientsCfg", json::object({})},
                       {"requestsOverrides", json::object({{"cookies", json::Value(shape("music overrides cookie"))}})},
                       {"clientsThreadings", json::object({})},
                       {"searchRules", json::object({})},
                   })}}));
  const std::string playlist_url =
      "https://lu:" + shape("music playlist password") +
      "@music.example/playlist/NeteaseMusicClient?sessionid=" + shape("music playlist sessionid");
  submit(
      h, "musicdl_playlist",
      json::object(
          {{"request",
            json::object({{"playlistUrl", json::Value(playlist_url)},
                          {"musicSources", strings({"NeteaseMusicClient"})},
                          {"initMusicClientsCfg",
                           json::object({{"NeteaseMusicClient",
                                          json::object({{"cookies", json::Value(shape("music client cookie"))}})}})},
                          {"requestsOverrides", json::object({})},
                          {"clientsThreadings", json::object({})},
                          {"searchRules", json::object({})},
                          {"outputDirectory", json::Value((record.path() / "music out").string())}})},
           {"form",
            json::object(
                {{"playlistUrl", json::Value(playlist_url)},
                 {"cookies", json::Value(shape("music form cookies"))},
                 {"proxy", json::Value("http://u:" + shape("music form proxy") + "@h:1")},
                 {"rawInit", json::Value("{\"cookie\": \"" + shape("music form raw init") + "\"}")},
                 {"headers",
                  json::object({{"Authorization", json::Value("Bearer " + shape("music form nested header"))}})},
                 {"token",
                  json::object({{"v", json::Value(shape("music form nested token object"))}, {"n", json::Value(7)}})},
                 {"requestsOverrides",
                  json::object(
                      {{"NeteaseMusicClient",
                        json::object(
                            {{"cookies", json::object({{"MUSIC_U", json::Value(shape("music form MUSIC_U"))}})},
                             {"params", json::object({{"sign", json::Value(shape("music form params sign"))}})}})}})},
                 {"har", json::Value(json::Array{
                             json::object({{"name", json::Value("X-Qm-Keyst")},
                                           {"value", json::Value(shape("music form HAR-style header"))}})})}})}}));
  // A search that fails names its client's cookies; its job state must not.
  {
    Reply r = h.invoke(
        "musicdl_search",
        json::object(
            {{"request",
              json::object(
                  {{"keyword", json::Value("crash")},
                   {"musicSources", strings({"NeteaseMusicClient"})},
                   {"initMusicClientsCfg",
                    json::object(
                        {{"NeteaseMusicClient",
                          json::object(
                              {{"cookies",
                                json::object({{"qm_keyst", json::Value(shape("music search client cookie"))}})}})}})},
                   {"requestsOverrides",
                    json::object(
                        {{"NeteaseMusicClient",
                          json::object(
                              {{"headers", json::object({{"X-Pin", json::Value(shape("music search header"))}})}})}})},
                   {"clientsThreadings", json::object({})},
                   {"searchRules", json::object({})},
                   {"searchSizePerSource", json::Value(1)}})}}));
    ASSERT_TRUE(r.ok) << r.raw;
    const std::string job = r.value.find("jobId")->as_string();
    ASSERT_TRUE(h.wait_event(
        [&](const json::Value& f) {
          const json::Value* p = f.find("payload");
          return f.find("event")->as_string() == "job-state" && p && p->find("jobId") &&
                 p->find("jobId")->as_string() == job && p->find("state")->as_string() == "failed";
        },
        60s))
        << "the search did not fail";
  }
  ASSERT_FALSE(HasFatalFailure());

  // While yt-dlp, aria2c and aria2c's metadata run wait at the site, their command lines (which
  // every local user can read) hold no secret, and the files they read their options from hold
  // the real values.
  ASSERT_TRUE(site.wait_held({"/hold/clip.mp4", "/hold/file.bin", "/hold/announce"}, 120s))
      << "the runs did not reach the site";
  std::string option_files;
  std::vector<fs::path> option_paths;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_all(entry.path() / "cmdline");
    if (cmdline.find("yt-dlp") == std::string::npos && cmdline.find("aria2c") == std::string::npos) continue;
    if (!descends_from(static_cast<pid_t>(std::stoi(pid)), h.pid())) continue;
    sinks.push_back({"command line of " + cmdline.substr(0, cmdline.find('\0')) + " (" + pid + ")", cmdline});
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
      const std::size_t end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end - at));
      at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      if ((args[i] == "--config-locations" || args[i] == "--batch-file") && i + 1 < args.size())
        option_paths.push_back(args[i + 1]);
      for (const char* prefix : {"--conf-path=", "--input-file="})
        if (args[i].starts_with(prefix)) option_paths.push_back(args[i].substr(std::strlen(prefix)));
    }
  }
  for (const auto& path : option_paths) option_files += read_all(path);
  EXPECT_GE(option_paths.size(), 3u) << "yt-dlp and aria2c did not read their secrets from files";
  // Those files lie in the program's own folder for temporary files, where a crash's are found.
  for (const auto& path : option_paths) EXPECT_EQ(path.parent_path().parent_path(), h.data_dir() / "temp") << path;
  site.release();

  // Every task ends.
  for (const auto& id : task_ids) {
    auto done = h.wait_task_end(id, 120s);
    ASSERT_TRUE(done) << "task " << id << " did not end";
  }

  // The other sinks: diagnostics, the snapshot, every event, every file of the data folder.
  for (const auto& id : task_ids) {
    const fs::path target = exports.path() / (id + ".txt");
    Reply r = h.invoke("task_export_diagnostics",
                       json::object({{"taskId", json::Value(id)}, {"targetPath", json::Value(target.string())}}));
    ASSERT_TRUE(r.ok) << r.raw;
    sinks.push_back({"diagnostics export of " + id, read_all(target)});
  }
  Reply snapshot = h.invoke("tasks_snapshot");
  ASSERT_TRUE(snapshot.ok) << snapshot.raw;
  sinks.push_back({"tasks_snapshot", snapshot.raw});
  // The option files went with their tasks (the hub answered the snapshot after it had finished
  // every task, so their folders are gone by now).
  for (const auto& path : option_paths) EXPECT_FALSE(fs::exists(path.parent_path())) << path;
  for (const auto& frame : h.events_so_far()) {
    const json::Value* payload = frame.find("payload");
    const json::Value* type = payload ? payload->find("type") : nullptr;
    sinks.push_back({frame.find("event")->as_string() + " event" + (type ? " " + type->as_string() : std::string()),
                     json::to_string(frame)});
  }
  const fs::path data = m.data_dir();
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    sinks.push_back({"file " + fs::relative(entry.path(), data).string(), read_all(entry.path())});
  }

  // The update check with a proxy written without a scheme fails and says why.
  const std::string update_proxy_secret = shape("update proxy without scheme");
  {
    Reply current = h.invoke("app_settings");
    ASSERT_TRUE(current.ok) << current.raw;
    json::Value settings = current.value;
    for (auto& member : settings.as_object())
      if (member.key == "proxy") member.value = json::Value("upu:" + update_proxy_secret + "@127.0.0.1:3128");
    ASSERT_TRUE(h.invoke("save_app_settings", json::object({{"settings", settings}})).ok);
    failure_of(h, "check_for_update", json::object({}));
    failure_of(h, "install_update", json::object({}));
  }

  // No secret anywhere. settings.json is where the settings proxies are kept, so only those may
  // stand there.
  for (const auto& sink : sinks) {
    for (const auto& row : shape.rows()) {
      if (sink.place == "file settings.json" &&
          (row.secret == settings_proxy_secret || row.secret == update_proxy_secret))
        continue;
      if (sink.text.find(row.secret) != std::string::npos) {
        const std::size_t at = sink.text.find(row.secret);
        FAIL() << "the secret of \"" << row.name << "\" leaks into " << sink.place << ":\n…"
               << sink.text.substr(at > 120 ? at - 120 : 0, 240) << "…";
      }
    }
  }

  // The tools still got the real values.
  const std::string bbdown_args = read_all(bbdown_record);
  std::string site_heads;
  for (const auto& head : site.heads()) site_heads += head + "\n";
  // Basic credentials travel base64-encoded: decode every Authorization and Proxy-Authorization.
  std::istringstream lines(site_heads);
  std::string decoded;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t basic = line.find("Basic ");
    if (basic == std::string::npos) continue;
    std::string token = line.substr(basic + 6);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    const std::string cmd = "printf '%s' '" + token + "' | base64 -d 2>/dev/null";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) decoded.append(buf, n);
      ::pclose(p);
      decoded += '\n';
    }
  }
  for (const auto& row : shape.rows()) {
    switch (row.reaches) {
      case Reaches::unchecked:
        break;
      case Reaches::bbdown_arguments:
        EXPECT_NE(bbdown_args.find(row.secret), std::string::npos) << "BBDown did not get " << row.name;
        break;
      case Reaches::ytdlp_options:
      case Reaches::aria2_files:
        EXPECT_NE(option_files.find(row.secret), std::string::npos) << "no option file held " << row.name;
        break;
      case Reaches::site:
        EXPECT_TRUE(site_heads.find(row.secret) != std::string::npos || decoded.find(row.secret) != std::string::npos)
            << "the site never saw " << row.name;
        break;
    }
  }
  EXPECT_NE(decoded.find(settings_proxy_secret), std::string::npos) << "no tool used the settings proxy";
}

}  // namespace
}  // namespace tessary::testing
