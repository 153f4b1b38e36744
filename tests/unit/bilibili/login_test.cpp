/*
 * Tests the parts of the Bilibili login that need no network: drawing the QR code, writing the
 * JSON replies, and collecting cookies and status codes. The QR cases decode the returned data URL
 * and turn the SVG back into module coordinates, so size and pattern are checked on the drawing
 * itself. The cookie cases follow the two sources of a login, response headers and the query of a
 * URL, into one CookieMap. The fixture sets the message locale before each case because an error
 * text is compared in English.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>
#include <set>
#include <string>
#include <utility>

#include "core/i18n/locale.hpp"
#include "base/json/value.hpp"
#include "features/bilibili/login.hpp"
#include "features/bilibili/login_status.hpp"

namespace tessary::bilibili {
namespace {

// EVP_DecodeBlock reports three bytes for each group of four characters, padding included. For
// "aGk=" it returns 3, and one trailing "=" takes that down to the two bytes "hi". The buffer
// starts at the text's length, which is more than the result needs.
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  // The decoder keeps the zero bytes that stand for the padding.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) out.pop_back();
  return out;
}

struct DrawnQr {
  int extent = 0;
  int unit = 0;
  std::set<std::pair<int, int>> dark;  // module coordinates (x, y), quiet zone removed
};

// Reads the drawing back into modules. Each dark module is expected as its own square path, so a
// corner divided by the side gives its place, and 4 is taken off for the quiet zone: with a side
// of 10, "M40 40" is module (0, 0). If modules were drawn as merged runs, the pattern below would
// no longer find them.
DrawnQr read_svg(const std::string& svg) {
  DrawnQr out;
  std::smatch m;
  EXPECT_TRUE(
      std::regex_search(svg, m, std::regex("width=\"(\\d+)\" height=\"(\\d+)\" viewBox=\"0 0 (\\d+) (\\d+)\"")));
  out.extent = std::stoi(m[1]);
  EXPECT_EQ(m[1], m[2]);
  EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#000\""), std::string::npos);
  std::regex square("M(\\d+) (\\d+)h(\\d+)v(\\d+)h-(\\d+)z");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator(); ++it) {
    int unit = std::stoi((*it)[3]);
    out.unit = unit;
    out.dark.insert({std::stoi((*it)[1]) / unit - 4, std::stoi((*it)[2]) / unit - 4});
  }
  return out;
}

class BilibiliLogin : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_message_locale("en"); }
};

// The unit is the smallest whole number that brings the image, with 4 quiet modules on either
// side, to at least 320. For 49 modules that is 57 x 6 = 342, since 57 x 5 = 285 falls short.
TEST_F(BilibiliLogin, QrImageFollowsTheSizeRuleAtLevelM) {
  struct Case {
    std::string text;
    int modules;
    int unit;
  };
  const Case cases[] = {
      {"https://b23.tv/abcdefghij", 25, 10},  // version 2: 33 modules with the quiet zone, 330 units
      {"hello", 21, 12},                      // version 1: 29 x 11 = 319 is too small, so 12
      {"https://account.bilibili.com/h5/account-h5/auth/scan-web?navhide=1&callback=close&qrcode_key="
       "0123456789abcdef0123456789abcdef&from=",
       49, 6},
  };
  for (const auto& c : cases) {
    auto r = render_login_qr(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string prefix = "data:image/svg+xml;base64,";
    ASSERT_EQ(r->rfind(prefix, 0), 0u);
    std::string svg = unbase64(r->substr(prefix.size()));
    // The data URL must wrap the same SVG that login_qr_svg returns, byte for byte.
    EXPECT_EQ(svg, login_qr_svg(c.text).value());
    DrawnQr qr = read_svg(svg);
    EXPECT_EQ(qr.unit, c.unit) << c.text;
    EXPECT_EQ(qr.extent, (c.modules + 8) * c.unit) << c.text;
    EXPECT_GE(qr.extent, 320);
    // A coordinate below 0 or past the last module would mean a dark square inside the quiet zone.
    for (auto [x, y] : qr.dark) {
      EXPECT_TRUE(x >= 0 && x < c.modules && y >= 0 && y < c.modules) << x << "," << y;
    }
    // The finder pattern's corner, and the format bits of level M beside it: bit 14 dark, bit 13 light.
    EXPECT_TRUE(qr.dark.count({0, 0}));
    EXPECT_TRUE(qr.dark.count({0, 8})) << c.text;
    EXPECT_FALSE(qr.dark.count({1, 8})) << c.text;
  }
}

TEST_F(BilibiliLogin, QrTooLongFails) {
  // The largest QR code at level M holds 2331 bytes, so 4000 cannot fit in any version. Just the
  // start of the text is compared, as the reason after it is left open.
  auto r = render_login_qr(std::string(4000, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to generate login QR code: ", 0), 0u) << r.error();
}

TEST_F(BilibiliLogin, PayloadAndJobStateJson) {
  // A missing exit code is written as null, not left out, so a reader can tell it from the exit
  // code 0 in the completed job.
  EXPECT_EQ(write_login_qr_payload({"j", "data:x"}), R"({"jobId":"j","dataUrl":"data:x"})");
  EXPECT_EQ(json::to_json(JobState{"j", deps::ToolName::bbdown, JobStateKind::running, std::nullopt, "m"}),
            R"({"jobId":"j","tool":"bbdown","state":"running","exitCode":null,"message":"m"})");
  EXPECT_EQ(json::to_json(JobState{"j", deps::ToolName::bbdown, JobStateKind::completed, 0, "m"}),
            R"({"jobId":"j","tool":"bbdown","state":"completed","exitCode":0,"message":"m"})");
  EXPECT_EQ(json::to_json(JobIdResponse{"j"}), R"({"jobId":"j"})");
}

TEST_F(BilibiliLogin, CookiesFromHeaders) {
  net::Response response;
  response.headers = {
      {"set-cookie", "SESSDATA=a%2Cb; Path=/; HttpOnly"},
      {"set-cookie", " bili_jct = j ; Domain=.bilibili.com"},
      {"content-type", "application/json"},
      {"set-cookie", "=nameless"},
      {"set-cookie", "noequals; Path=/"},
      {"set-cookie", "\xff\xfe=1"},
      {"set-cookie", "DedeUserID="},
      {"set-cookie", "sid=s1"},
      {"set-cookie", "sid=s2"},
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The name and value come from the part before the first ";", trimmed but not percent-decoded.
  // Entries without a name, without "=" or with bytes that are not text are dropped. An empty
  // value is kept here, and repeated names stay in header order.
  EXPECT_EQ(response_cookies(response),
            (Pairs{{"SESSDATA", "a%2Cb"}, {"bili_jct", "j"}, {"DedeUserID", ""}, {"sid", "s1"}, {"sid", "s2"}}));

  CookieMap login{{"buvid3", "old"}};
  // Copying is stricter than reading: an unknown name, an empty value and a value with a line
  // break are skipped, while a known name replaces what the map held, as buvid3 does.
  copy_known_cookies(
      login, {{"SESSDATA", "s"}, {"DedeUserID", ""}, {"other", "o"}, {"bili_jct", "a\r\nb"}, {"buvid3", "new"}});
  EXPECT_EQ(login, (CookieMap{{"SESSDATA", "s"}, {"buvid3", "new"}}));
}

TEST_F(BilibiliLogin, CookiesFromTheUrlQuery) {
  CookieMap login{{"SESSDATA", "from-header"}, {"sid", "kept"}};
  // Query values are decoded, so %2C becomes a comma and "+" a space. They replace the value from
  // a header, but the empty buvid4 is skipped and sid stays because the query does not name it.
  url_query_cookies(login,
                    "https://passport.biligame.com/crossDomain?DedeUserID=1&SESSDATA=a%2Cb&bili_jct=c+d"
                    "&other=x&buvid4=&gourl=https%3A%2F%2Fwww.bilibili.com");
  EXPECT_EQ(login, (CookieMap{{"SESSDATA", "a,b"}, {"bili_jct", "c d"}, {"DedeUserID", "1"}, {"sid", "kept"}}));
  CookieMap untouched{{"sid", "s"}};
  url_query_cookies(untouched, "not a url?SESSDATA=x");
  url_query_cookies(untouched, "https://example.com/path");
  // The line break shows up only after decoding, so the check has to look at the decoded value.
  url_query_cookies(untouched, "https://example.com/?SESSDATA=a%0D%0Ab");
  EXPECT_EQ(untouched, (CookieMap{{"sid", "s"}}));
}

TEST_F(BilibiliLogin, StatusTextsAndJsonHelpers) {
  EXPECT_EQ(http_status_text(404), "HTTP 404 Not Found");
  EXPECT_EQ(http_status_text(412), "HTTP 412 Precondition Failed");
  EXPECT_EQ(http_status_text(599), "HTTP 599 <unknown status code>");
  auto v =
      json::parse(R"({"code":0,"data":{"code":86101,"x":1.0,"big":18446744073709551615,"neg":-5},"data":{"code":7}})");
  EXPECT_EQ(json_i64(json_at(v, {"code"})), 0);
  EXPECT_EQ(json_i64(json_at(v, {"data", "code"})), 7);  // the last of a repeated key
  auto w = json::parse(R"({"data":{"x":0.0,"big":18446744073709551615,"neg":-5,"s":"0"}})");
  // Integers alone count: 0.0 and the text "0" give nothing, and neither does
  // 18446744073709551615, which is above the largest signed 64-bit value.
  EXPECT_EQ(json_i64(json_at(w, {"data", "x"})), std::nullopt);
  EXPECT_EQ(json_i64(json_at(w, {"data", "big"})), std::nullopt);
  EXPECT_EQ(json_i64(json_at(w, {"data", "neg"})), -5);
  EXPECT_EQ(json_i64(json_at(w, {"data", "s"})), std::nullopt);
  // Stepping into something that is not an object ends in nullptr, the same answer as for a
  // missing key.
  EXPECT_EQ(json_at(w, {"data", "s", "deeper"}), nullptr);
  EXPECT_EQ(json_at(w, {"missing"}), nullptr);
}

}  // namespace
}  // namespace tessary::bilibili
