#include <gtest/gtest.h>

#include <atomic>

#include "core/net/http.hpp"
#include "support/hostile_server.hpp"
#include "support/loopback_server.hpp"

namespace tessary::net {
namespace {

using testing::HostileAnswer;
using testing::HostileServer;
using testing::LoopbackServer;
using testing::ServedRequest;
using testing::ServedResponse;

HttpClient loopback_client() {
  ClientConfig c;
  c.user_agent = "Tessary/3.2.0";
  c.allow_loopback_http = true;
  c.timeout = std::chrono::seconds(10);
  return HttpClient(c);
}

TEST(HttpClient, GetsFollowsRedirectsAndKeepsCookies) {
  LoopbackServer server;
  server.route("/a", [](const ServedRequest&) {
    return ServedResponse{302, "", {{"Location", "/b"}, {"Set-Cookie", "x=1"}}};
  });
  server.route("/b", [](const ServedRequest& r) {
    return ServedResponse{
        200, "hello " + r.headers.at("user-agent"), {{"Set-Cookie", "SESSDATA=abc; Path=/"}, {"Set-Cookie", "y=2"}}};
  });
  auto r = loopback_client().perform({.url = server.base() + "/a"});
  ASSERT_TRUE(r.ok()) << r.failure().text;
  auto& res = r.value();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "hello Tessary/3.2.0");
  EXPECT_EQ(res.header_values("set-cookie"), (std::vector<std::string>{"SESSDATA=abc; Path=/", "y=2"}));
  EXPECT_EQ(res.url, server.base() + "/b");
}

TEST(HttpClient, StatusErrorsAndRefusedAddresses) {
  LoopbackServer server;
  auto r = loopback_client().perform({.url = server.base() + "/missing"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind, HttpError::Kind::status);
  EXPECT_EQ(r.failure().text, "HTTP status client error (404 Not Found) for url (" + server.base() + "/missing)");

  // Plain HTTP is refused unless allowed, and only to loopback hosts.
  ClientConfig strict;
  HttpClient https_only(strict);
  auto refused = https_only.perform({.url = server.base() + "/a"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().kind, HttpError::Kind::build);
  auto remote = loopback_client().perform({.url = "http://example.com/"});
  ASSERT_FALSE(remote.ok());
  EXPECT_EQ(remote.failure().kind, HttpError::Kind::build);
  // A redirect to a non-loopback plain address is not followed.
  server.route("/out", [](const ServedRequest&) {
    return ServedResponse{302, "", {{"Location", "http://example.com/"}}};
  });
  auto out = loopback_client().perform({.url = server.base() + "/out"});
  ASSERT_FALSE(out.ok());
}

TEST(HttpClient, StreamsAndCancels) {
  LoopbackServer server;
  server.route("/big", [](const ServedRequest&) { return ServedResponse{200, std::string(1 << 20, 'x'), {}}; });
  std::string got;
  std::uint64_t last = 0;
  auto r = loopback_client().perform({.url = server.base() + "/big",
                                      .on_data =
                                          [&](const char* d, size_t n) {
                                            got.append(d, n);
                                            return true;
                                          },
                                      .on_progress = [&](std::uint64_t now, std::uint64_t) { last = now; }});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(got.size(), 1u << 20);
  EXPECT_TRUE(r.value().body.empty());
  EXPECT_EQ(last, 1u << 20);
  std::atomic<bool> cancel{true};
  auto c = loopback_client().perform({.url = server.base() + "/big", .cancel = &cancel});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.failure().kind, HttpError::Kind::canceled);
}

TEST(HttpClient, AnnouncesTheResponseBeforeItsBodyAndKeepsErrorPagesOut) {
  LoopbackServer server;
  server.route("/file", [](const ServedRequest&) { return ServedResponse{200, "0123456789", {}}; });
  server.route("/empty", [](const ServedRequest&) { return ServedResponse{200, "", {}}; });
  std::vector<std::string> order;
  auto request = [&](const std::string& path) {
    order.clear();
    return loopback_client().perform({.url = server.base() + path,
                                      .on_data =
                                          [&](const char* d, size_t n) {
                                            order.push_back("data " + std::string(d, n));
                                            return true;
                                          },
                                      .on_response =
                                          [&](long status, std::optional<std::uint64_t> length) {
                                            order.push_back("response " + std::to_string(status) + " " +
                                                            (length ? std::to_string(*length) : "-"));
                                            return true;
                                          }});
  };
  ASSERT_TRUE(request("/file").ok());
  EXPECT_EQ(order, (std::vector<std::string>{"response 200 10", "data 0123456789"}));
  ASSERT_TRUE(request("/empty").ok());
  EXPECT_EQ(order, (std::vector<std::string>{"response 200 0"}));
  // An error status: neither announced nor streamed.
  auto missing = request("/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().kind, HttpError::Kind::status);
  EXPECT_TRUE(order.empty());
  // Refusing the response stops the transfer.
  auto refused = loopback_client().perform({.url = server.base() + "/file",
                                            .on_data = [](const char*, size_t) { return true; },
                                            .on_response = [](long, std::optional<std::uint64_t>) { return false; }});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().kind, HttpError::Kind::canceled);
}

// Bodies from outside stop at their cap, counted after content decoding: in memory, streamed, as
// an error page, or announced by their length; headers beyond reason fail too.
TEST(HttpClient, BodiesAndHeadersStopAtTheirCaps) {
  HostileServer server;
  constexpr std::uint64_t cap = 1 << 20;
  using Kind = HostileAnswer::Kind;
  server.put("/exact", {Kind::plain, 200, std::string(cap, 'x')});
  server.put("/over", {Kind::plain, 200, std::string(cap + 1, 'x')});
  server.put("/bomb", {Kind::gzip_bomb, 200, "", 256ull << 20});
  server.put("/small-bomb", {Kind::gzip_bomb, 200, "", cap});
  server.put("/endless", {Kind::endless});
  server.put("/huge-length", {Kind::huge_length});
  server.put("/error-page", {Kind::gzip_bomb, 500, "", 256ull << 20});
  server.put("/headers", {Kind::huge_headers, 200, "ok"});
  const std::string too_large = "the body exceeds 1048576 bytes";

  struct Case {
    std::string path;
    bool streamed;
    bool error_for_status;
    std::string failure;  // a part of the error text; empty: success with `cap` bytes or fewer
  };
  const std::vector<Case> cases = {
      {"/exact", false, true, ""},
      {"/exact", true, true, ""},
      {"/small-bomb", false, true, ""},
      {"/over", false, true, too_large},
      {"/over", true, true, too_large},
      {"/bomb", false, true, too_large},
      {"/bomb", true, true, too_large},
      {"/endless", false, true, too_large},
      {"/endless", true, true, too_large},
      {"/huge-length", true, true, too_large},
      {"/error-page", false, false, too_large},
      {"/error-page", true, true, too_large},
      {"/headers", false, true, "Too large response headers"},  // libcurl's own limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.streamed ? " streamed" : " in memory"));
    std::uint64_t streamed = 0;
    Request request;
    request.url = server.base() + c.path;
    request.error_for_status = c.error_for_status;
    request.max_body = cap;
    if (c.streamed)
      request.on_data = [&](const char*, size_t n) {
        streamed += n;
        return true;
      };
    auto r = loopback_client().perform(request);
    if (c.failure.empty()) {
      ASSERT_TRUE(r.ok()) << r.failure().text;
      EXPECT_EQ(r.value().body.size() + streamed, cap);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.failure().kind, c.path == "/headers" ? HttpError::Kind::send : HttpError::Kind::too_large);
      EXPECT_NE(r.failure().text.find(c.failure), std::string::npos) << r.failure().text;
      EXPECT_NE(r.failure().text.find("for url (" + request.url + ")"), std::string::npos);
      EXPECT_LE(streamed, cap);
    }
  }
  // A declared length above the cap stops before the body, whatever follows it.
  EXPECT_LT(server.sent("/huge-length"), 64ull << 20);
  EXPECT_LT(server.sent("/endless"), 64ull << 20);
}

TEST(HttpClient, ProxyTexts) {
  struct Case {
    const char* text;
    bool ok;
    const char* parsed;
  };
  const Case cases[] = {{"http://127.0.0.1:7890", true, "http://127.0.0.1:7890/"},
                        {"127.0.0.1:7890", true, "http://127.0.0.1:7890/"},
                        {"socks5://user:pw@host:1080", true, "socks5://user:pw@host:1080/"},
                        {"http://exa mple:1", false, ""}};
  for (const auto& c : cases) {
    auto p = parse_proxy(c.text);
    EXPECT_EQ(p.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*p, c.parsed);
    }
  }
}

}  // namespace
}  // namespace tessary::net
