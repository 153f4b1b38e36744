// The bilibili login through tessary-headless: the QR-code login against a loopback passport
// service, the login status against a loopback web interface, logout and preview, with a fake
// BBDown on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../support/headless.hpp"
#include "base/util/fs.hpp"
#include "features/bilibili/login_status.hpp"
#include "support/loopback_server.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOld = "SESSDATA=old;bili_jct=old;DedeUserID=1";

ServedResponse json_answer(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return {200, std::move(body), std::move(headers)};
}

ServedResponse generated(const std::string& key = "k+y/1") {
  return json_answer(R"({"code":0,"message":"0","ttl":1,"data":{"url":"https://account.bilibili.com/h5/account-h5/)"
                     R"(auth/scan-web?navhide=1&qrcode_key=abc&from=","qrcode_key":")" +
                     key + R"("}})");
}

ServedResponse poll_code(long code) {
  return json_answer(R"({"code":0,"message":"0","data":{"url":"","refresh_token":"","timestamp":0,"code":)" +
                     std::to_string(code) + R"(,"message":""}})");
}

// The confirmed answer: cookies in Set-Cookie headers and in the query of data.url.
ServedResponse confirmed(const std::string& query, std::vector<std::pair<std::string, std::string>> cookies) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto& c : cookies)
    headers.emplace_back("Set-Cookie", c.first + "=" + c.second + "; Path=/; Domain=.bilibili.com");
  return json_answer(R"({"code":0,"message":"0","data":{"url":"https://passport.biligame.com/x/passport-login/web/)"
                     R"(crossDomain?)" +
                         query + R"(","refresh_token":"r","timestamp":1,"code":0,"message":""}})",
                     std::move(headers));
}

ServedResponse nav(bool logged_in) {
  return json_answer(std::string(R"({"code":0,"message":"0","data":{"isLogin":)") + (logged_in ? "true" : "false") +
                     "}}");
}

// What the loopback passport and web interface answer; changed by the tests between logins.
struct Bilibili {
  std::mutex mutex;
  ServedResponse generate = generated();
  std::vector<ServedResponse> polls{poll_code(86101), poll_code(86090), poll_code(86101),
                                    confirmed("DedeUserID=42&DedeUserID__ckMd5=abc&SESSDATA=url%2Cval&gourl=x",
                                              {{"SESSDATA", "hdr"}, {"bili_jct", "J,1"}, {"foo", "bar"}})};
  std::size_t next_poll = 0;
  ServedResponse check = nav(true);

  void install(LoopbackServer& server) {
    server.route("/x/passport-login/web/qrcode/generate", [this](const ServedRequest&) {
      std::lock_guard lock(mutex);
      return generate;
    });
    server.route("/x/passport-login/web/qrcode/poll", [this](const ServedRequest&) {
      std::lock_guard lock(mutex);
      const ServedResponse& r = polls[std::min(next_poll, polls.size() - 1)];
      ++next_poll;
      return r;
    });
    server.route("/x/web-interface/nav", [this](const ServedRequest&) {
      std::lock_guard lock(mutex);
      return check;
    });
  }
  void set(ServedResponse g, std::vector<ServedResponse> p, ServedResponse n) {
    std::lock_guard lock(mutex);
    generate = std::move(g);
    polls = std::move(p);
    next_poll = 0;
    check = std::move(n);
  }
};

std::size_t count_requests(const LoopbackServer& server, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : server.requests())
    if (r.target.substr(0, r.target.find('?')) == path) ++n;
  return n;
}

// A folder with the fake BBDown, a loopback bilibili and the test host pointed at both.
struct Machine {
  TempDir tools;
  LoopbackServer server;
  Bilibili bilibili;

  Machine() {
    fs::create_directories(tools.path() / "bin");
    fs::copy_file(source_dir() / "tests/fakes/bilibili/BBDown", tools.path() / "bin/BBDown");
    bilibili.install(server);
  }
  fs::path bbdown_dir() const { return fs::canonical(tools.path() / "bin"); }
  fs::path data_file() const { return bbdown_dir() / "BBDown.data"; }
  std::set<std::string> folder_names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(bbdown_dir())) out.insert(e.path().filename().string());
    return out;
  }
  HeadlessOptions options(std::string api_base = {}) const {
    HeadlessOptions o;
    o.env = {{"PATH", (tools.path() / "bin").string() + ":/usr/bin:/bin"},
             {"TESSARY_BILIBILI_PASSPORT_BASE", server.base()},
             {"TESSARY_BILIBILI_API_BASE", api_base.empty() ? server.base() : api_base},
             {"TESSARY_BILIBILI_POLL_INTERVAL_MS", "1"}};
    return o;
  }
};

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string payload_str(const json::Value& frame, std::string_view key) {
  const json::Value* v = frame.find("payload")->find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

struct LoginRun {
  std::string job_id;
  std::vector<json::Value> frames;  // this job's events in order
  std::string final_state;
  std::string final_message;
  std::string final_exit_code;  // JSON text
};

// Starts a login and waits for its final "job-state".
LoginRun run_login(Headless& h) {
  LoginRun run;
  Reply reply = h.invoke("bilibili_login_start");
  EXPECT_TRUE(reply.ok) << reply.raw;
  if (!reply.ok) return run;
  run.job_id = reply.value.find("jobId")->as_string();
  auto final_frame = h.wait_event(
      [&](const json::Value& f) {
        return f.find("event")->as_string() == "job-state" && payload_str(f, "jobId") == run.job_id &&
               payload_str(f, "state") != "running";
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(final_frame) << "no final job-state for " << run.job_id;
  for (const auto& f : h.events_so_far())
    if (payload_str(f, "jobId") == run.job_id) run.frames.push_back(f);
  if (final_frame) {
    run.final_state = payload_str(*final_frame, "state");
    run.final_message = payload_str(*final_frame, "message");
    run.final_exit_code = json::to_string(*final_frame->find("payload")->find("exitCode"));
  }
  return run;
}

void listen_login(Headless& h) {
  h.open_events();
  h.listen("job-state");
  h.listen("bbdown-login-qr");
}

TEST(BilibiliLogin, QrLoginWritesTheCookieFile) {
  Machine m;
  write_file(m.bbdown_dir() / "qrcode.png", "stale");
  write_file(m.data_file(), kOld);
  Headless h(m.options());
  listen_login(h);
  LoginRun run = run_login(h);

  ASSERT_EQ(run.job_id.size(), 36u);
  ASSERT_EQ(run.frames.size(), 3u);
  EXPECT_EQ(json::to_string(*run.frames[0].find("payload")),
            R"({"jobId":")" + run.job_id +
                R"(","tool":"bbdown","state":"running","exitCode":null,"message":"BBDown is running"})");
  EXPECT_EQ(run.frames[1].find("event")->as_string(), "bbdown-login-qr");
  const auto& qr = run.frames[1].find("payload")->as_object();
  ASSERT_EQ(qr.size(), 2u);
  EXPECT_EQ(qr[0].key, "jobId");
  EXPECT_EQ(qr[1].key, "dataUrl");
  EXPECT_EQ(qr[1].value.as_string().rfind("data:image/svg+xml;base64,", 0), 0u);
  EXPECT_EQ(
      json::to_string(*run.frames[2].find("payload")),
      R"({"jobId":")" + run.job_id +
          R"(","tool":"bbdown","state":"completed","exitCode":0,"message":"BBDown Cookie data completed and login verified successfully"})");

  // The URL's values win over the headers', commas are escaped, other names are left out.
  const std::string expected = "SESSDATA=url%2Cval;bili_jct=J%2C1;DedeUserID=42;DedeUserID__ckMd5=abc";
  EXPECT_EQ(util::read_file(m.data_file()).value_or("<unread>"), expected);
  struct stat st {};
  ASSERT_EQ(::stat(m.data_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(m.folder_names(), (std::set<std::string>{"BBDown", "BBDown.data"}));  // qrcode.png gone, no temporary

  std::vector<ServedRequest> requests = m.server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].target, "/x/passport-login/web/qrcode/generate?source=main-fe-header");
  for (std::size_t i = 1; i <= 4; ++i)
    EXPECT_EQ(requests[i].target, "/x/passport-login/web/qrcode/poll?qrcode_key=k%2By%2F1&source=main-fe-header");
  EXPECT_EQ(requests[5].target, "/x/web-interface/nav");
  EXPECT_EQ(requests[5].headers["cookie"], expected);
  for (auto& r : requests) {
    EXPECT_EQ(r.headers["referer"], "https://www.bilibili.com/");
    EXPECT_EQ(r.headers["user-agent"], bilibili::BILIBILI_BROWSER_USER_AGENT);
  }
}

TEST(BilibiliLogin, EveryFailureLeavesTheOldFile) {
  Machine m;
  Headless h(m.options());
  listen_login(h);
  auto complete = [] { return confirmed("DedeUserID=42", {{"SESSDATA", "s"}, {"bili_jct", "j"}}); };
  struct Case {
    const char* name;
    ServedResponse generate;
    std::vector<ServedResponse> polls;
    ServedResponse check;
    std::string error;  // inside "BBDown account is not logged in: "
    bool image = true;
  };
  std::vector<Case> cases = {
      {"generate 404",
       {404, "nope", {}},
       {poll_code(0)},
       nav(true),
       "Failed to fetch Bilibili login URL: HTTP 404 Not Found",
       false},
      {"generate not JSON",
       json_answer("<html>"),
       {poll_code(0)},
       nav(true),
       "Failed to parse Bilibili login URL: ",
       false},
      {"generate code 0.0",
       json_answer(R"({"code":0.0,"message":"bad","data":{"url":"u","qrcode_key":"k"}})"),
       {poll_code(0)},
       nav(true),
       "Bilibili login URL API error: bad",
       false},
      {"generate code -1 without message",
       json_answer(R"({"code":-1,"message":7})"),
       {poll_code(0)},
       nav(true),
       "Bilibili login URL API error: Unknown error",
       false},
      {"generate without url",
       json_answer(R"({"code":0,"data":{"qrcode_key":"k"}})"),
       {poll_code(0)},
       nav(true),
       "Bilibili login API did not return a QR code URL",
       false},
      {"generate with empty url",
       json_answer(R"({"code":0,"data":{"url":"","qrcode_key":"k"}})"),
       {poll_code(0)},
       nav(true),
       "Bilibili login API did not return a QR code URL",
       false},
      {"generate without key",
       json_answer(R"({"code":0,"data":{"url":"u","qrcode_key":""}})"),
       {poll_code(0)},
       nav(true),
       "Bilibili login API did not return a QR code key",
       false},
      {"expired",
       generated(),
       {poll_code(86101), poll_code(86038), complete()},
       nav(true),
       "QR code expired, please scan again"},
      {"other code", generated(), {poll_code(1)}, nav(true), "Bilibili login failed with QR code status 1"},
      {"negative code", generated(), {poll_code(-1)}, nav(true), "Bilibili login failed with QR code status -1"},
      {"poll without code",
       generated(),
       {poll_code(86101), json_answer(R"({"code":0,"data":{}})")},
       nav(true),
       "Bilibili login status response is missing data.code"},
      {"poll code as text",
       generated(),
       {json_answer(R"({"code":0,"data":{"code":"0"}})")},
       nav(true),
       "Bilibili login status response is missing data.code"},
      {"poll 500",
       generated(),
       {{500, "x", {}}},
       nav(true),
       "Failed to poll Bilibili login status: HTTP 500 Internal Server Error"},
      {"poll not JSON", generated(), {json_answer("{")}, nav(true), "Failed to parse Bilibili login status: "},
      {"bili_jct missing",
       generated(),
       {confirmed("DedeUserID=1&SESSDATA=s", {{"SESSDATA", "s"}})},
       nav(true),
       "Bilibili QR code polling did not return complete cookies (SESSDATA, bili_jct, DedeUserID)"},
      {"empty SESSDATA header",
       generated(),
       {confirmed("DedeUserID=1", {{"SESSDATA", ""}, {"bili_jct", "j"}})},
       nav(true),
       "Bilibili QR code polling did not return complete cookies (SESSDATA, bili_jct, DedeUserID)"},
      {"line break in a cookie",
       generated(),
       {confirmed("DedeUserID=1&SESSDATA=a%0D%0AX-Injected%3A%201", {{"bili_jct", "j"}})},
       nav(true),
       "Bilibili QR code polling did not return complete cookies (SESSDATA, bili_jct, DedeUserID)"},
      {"not logged in",
       generated(),
       {complete()},
       nav(false),
       "BBDown Cookie data is incomplete or account verification failed"},
      {"check 412",
       generated(),
       {complete()},
       {412, "", {}},
       "Failed to verify BBDown Cookie: HTTP 412 Precondition Failed"},
      {"check not JSON",
       generated(),
       {complete()},
       json_answer("oops"),
       "Failed to parse account verification result: "},
      {"check says \"true\"",
       generated(),
       {complete()},
       json_answer(R"({"code":0,"data":{"isLogin":"true"}})"),
       "BBDown Cookie data is incomplete or account verification failed"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(m.data_file(), kOld);
    m.bilibili.set(c.generate, c.polls, c.check);
    LoginRun run = run_login(h);
    EXPECT_EQ(run.final_state, "failed");
    EXPECT_EQ(run.final_exit_code, "null");
    const std::string prefix = "BBDown account is not logged in: " + c.error;
    if (c.error.back() == ' ') EXPECT_EQ(run.final_message.rfind(prefix, 0), 0u) << run.final_message;
    else EXPECT_EQ(run.final_message, prefix);
    bool image_sent = false;
    for (const auto& f : run.frames) image_sent = image_sent || f.find("event")->as_string() == "bbdown-login-qr";
    EXPECT_EQ(image_sent, c.image);
    EXPECT_EQ(util::read_file(m.data_file()).value_or("<unread>"), kOld);
    EXPECT_EQ(m.folder_names(), (std::set<std::string>{"BBDown", "BBDown.data"}));
  }
}

TEST(BilibiliLogin, GivesUpAfterTheHundredAndEightiethPoll) {
  Machine m;
  Headless h(m.options());
  listen_login(h);
  m.bilibili.set(generated(), {poll_code(86101), poll_code(86090)}, nav(true));
  LoginRun run = run_login(h);
  EXPECT_EQ(run.final_message, "BBDown account is not logged in: QR login timed out");
  EXPECT_EQ(count_requests(m.server, "/x/passport-login/web/qrcode/poll"), 180u);
  EXPECT_FALSE(fs::exists(m.data_file()));

  // 179 waits and then the confirmation: success on the last poll.
  std::vector<ServedResponse> polls(179, poll_code(86101));
  polls.push_back(confirmed("DedeUserID=42", {{"SESSDATA", "s"}, {"bili_jct", "j"}}));
  m.bilibili.set(generated(), polls, nav(true));
  LoginRun last = run_login(h);
  EXPECT_EQ(last.final_state, "completed");
  EXPECT_EQ(util::read_file(m.data_file()).value_or("<unread>"), "SESSDATA=s;bili_jct=j;DedeUserID=42");
}

TEST(BilibiliLogin, TwoLoginsRunSideBySide) {
  Machine m;
  Headless h(m.options());
  listen_login(h);
  Reply a = h.invoke("bilibili_login_start");
  Reply b = h.invoke("bilibili_login_start");
  ASSERT_TRUE(a.ok && b.ok);
  std::string ida = a.value.find("jobId")->as_string(), idb = b.value.find("jobId")->as_string();
  EXPECT_NE(ida, idb);
  for (const auto& id : {ida, idb}) {
    auto done = h.wait_event([&](const json::Value& f) {
      return payload_str(f, "jobId") == id && payload_str(f, "state") != "" && payload_str(f, "state") != "running";
    });
    ASSERT_TRUE(done);
    EXPECT_TRUE(h.wait_event(
        [&](const json::Value& f) {
          return f.find("event")->as_string() == "bbdown-login-qr" && payload_str(f, "jobId") == id;
        },
        std::chrono::milliseconds(1)));
  }
}

TEST(BilibiliLogin, WithoutBbdown) {
  TempDir empty;
  Headless h({.env = {{"PATH", empty.path().string() + ":/usr/bin:/bin"}}});
  h.open_events();
  h.listen("job-state");
  const std::string not_found = "BBDown not found, please install it on the dependencies page first";
  for (const char* cmd : {"bilibili_login_start", "bilibili_login_status", "bilibili_logout"}) {
    Reply r = h.invoke(cmd);
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.error(), not_found) << cmd;
  }
  Reply submit = h.invoke(
      "bilibili_submit",
      json::object({{"intent", json::object({{"type", "form"}, {"data", json::object({{"url", "BV1xx411c7mD"}})}})}}));
  EXPECT_EQ(submit.error(), not_found);
  Reply blank =
      h.invoke("bilibili_submit",
               json::object({{"intent", json::object({{"type", "form"}, {"data", json::object({{"url", " "}})}})}}));
  EXPECT_EQ(blank.error(), "Please enter a video URL");

  // The preview never looks for BBDown.
  Reply preview =
      h.invoke("bilibili_preview",
               json::object({{"intent", json::object({{"type", "form"},
                                                      {"data", json::object({{"url", "BV1xx411c7mD"},
                                                                             {"cookie", "S=1"},
                                                                             {"extraArgs", "--debug\n--x y"}})}})}}));
  ASSERT_TRUE(preview.ok) << preview.raw;
  EXPECT_EQ(json::to_string(preview.value), R"({"display":"bbdown BV1xx411c7mD --cookie '***' --debug '--x y'",)"
                                            R"("argvRedacted":["BV1xx411c7mD","--cookie","***","--debug","--x y"],)"
                                            R"("argv":["BV1xx411c7mD","--cookie","S=1","--debug","--x y"]})");
  EXPECT_EQ(
      h.invoke("bilibili_preview",
               json::object(
                   {{"intent", json::object({{"type", "manual"}, {"data", json::object({{"argv", json::Array{}}})}})}}))
          .error(),
      "Command cannot be empty");
  EXPECT_TRUE(h.events_so_far().empty());
}

TEST(BilibiliLoginStatus, Matrix) {
  Machine m;
  Headless h(m.options());
  listen_login(h);
  auto status = [&] {
    Reply r = h.invoke("bilibili_login_status");
    EXPECT_TRUE(r.ok) << r.raw;
    return json::to_string(r.value);
  };
  auto checks = [&] { return count_requests(m.server, "/x/web-interface/nav"); };

  EXPECT_EQ(status(), "false");  // no file
  write_file(m.data_file(), "SESSDATA=s;bili_jct=j;DedeUserID=");
  EXPECT_EQ(status(), "false");
  write_file(m.data_file(), "SESSDATA=s;\nbili_jct=j;DedeUserID=1");  // not a header value
  EXPECT_EQ(status(), "false");
  EXPECT_EQ(checks(), 0u);

  write_file(m.data_file(), " SESSDATA=s; bili_jct=j; DedeUserID=1;\n");
  m.bilibili.set(generated(), {poll_code(0)}, nav(true));
  EXPECT_EQ(status(), "true");
  ASSERT_EQ(checks(), 1u);
  ServedRequest check = m.server.requests().back();
  EXPECT_EQ(check.target, "/x/web-interface/nav");
  EXPECT_EQ(check.headers["cookie"], "SESSDATA=s; bili_jct=j; DedeUserID=1;");
  EXPECT_EQ(check.headers["referer"], "https://www.bilibili.com/");
  EXPECT_EQ(check.headers["user-agent"], bilibili::BILIBILI_BROWSER_USER_AGENT);

  for (ServedResponse answer : {nav(false), ServedResponse{412, "", {}}, json_answer("not json"),
                                json_answer(R"({"data":{"isLogin":"true"}})"), json_answer(R"({"data":{}})")}) {
    m.bilibili.set(generated(), {poll_code(0)}, answer);
    EXPECT_EQ(status(), "false") << answer.body;
  }
  EXPECT_EQ(util::read_file(m.data_file()).value_or("<unread>"), " SESSDATA=s; bili_jct=j; DedeUserID=1;\n");

  // Logout deletes the file; the status is false without a request.
  EXPECT_EQ(json::to_string(h.invoke("bilibili_logout").value), "null");
  EXPECT_FALSE(fs::exists(m.data_file()));
  std::size_t before = checks();
  EXPECT_EQ(status(), "false");
  EXPECT_EQ(checks(), before);
  EXPECT_TRUE(h.invoke("bilibili_logout").ok);

  fs::create_directories(m.data_file() / "in-the-way");
  Reply stuck = h.invoke("bilibili_logout");
  EXPECT_EQ(stuck.error(), "Failed to clear BBDown login data: Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(m.data_file()));
}

TEST(BilibiliLoginStatus, NoServerMeansLoggedOut) {
  Machine m;
  write_file(m.data_file(), kOld);
  Headless h(m.options("http://127.0.0.1:1"));
  Reply r = h.invoke("bilibili_login_status");
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(json::to_string(r.value), "false");
}

}  // namespace
}  // namespace tessary::testing
