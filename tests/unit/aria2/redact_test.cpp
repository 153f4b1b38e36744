/*
 * Checks that secrets are masked in aria2 argument lists, in single option values and in stored
 * forms. The option name decides the treatment: passwords and similar values vanish whole,
 * addresses lose their login and secret query values, and headers are masked line by line. Stored
 * forms apply the same rules to their fields and keep their shape, so they can still be read as
 * forms.
 */
#include <gtest/gtest.h>

#include "features/aria2/redact.hpp"

namespace tessary::aria2 {
namespace {

TEST(Aria2Redaction, ArgumentLists) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // Both spellings, "--name value" and "--name=value", are covered, and the list keeps its length.
  // A proxy keeps its host and port so that the command stays readable, and the login is found
  // even without a scheme. In the last case the passkey sits inside a percent-encoded tracker
  // address: it is recognised by its encoded "%3D", and the encoding around the mask is kept.
  const Case cases[] = {
      {{"--all-proxy", "http://u:p@proxy:8080"}, {"--all-proxy", "http://***@proxy:8080"}},
      {{"--all-proxy=http://u:p@proxy:8080"}, {"--all-proxy=http://***@proxy:8080"}},
      {{"--https-proxy=u:p@h:1"}, {"--https-proxy=***@h:1"}},
      {{"--http-user", "me", "--ftp-user=me"}, {"--http-user", "***", "--ftp-user=***"}},
      {{"--all-proxy-u", "me"}, {"--all-proxy-u", "***"}},  // abbreviation of --all-proxy-user
      {{"--all-proxy", "u:p@proxy:8080"}, {"--all-proxy", "***@proxy:8080"}},
      {{"--all-proxy", "proxy:8080"}, {"--all-proxy", "proxy:8080"}},
      {{"--http-passwd=anything"}, {"--http-passwd=***"}},
      {{"--rpc-secret", "s3cret"}, {"--rpc-secret", "***"}},
      {{"--all-", "u:p@h:1"}, {"--all-", "***@h:1"}},            // abbreviation of --all-proxy
      {{"--he", "https://u:p@h/"}, {"--he", "https://***@h/"}},  // too short: URL masking only
      {{"--http-pa=x"}, {"--http-pa=***"}},                      // first entry in list order
      {{"--referer", "--header"}, {"--referer", "--header"}},    // value whatever it looks like
      {{"--referer", "https://u:p@h/"}, {"--referer", "https://***@h/"}},
      {{"--referer"}, {"--referer"}},
      {{"--header", "Cookie: a=b\r\nLink: https://u:pw@h/x?apikey=k"}, {"--header", "Cookie: ***\nLink: ***"}},
      {{"--header", "Accept: */*"}, {"--header", "Accept: */*"}},
      {{"--header", "X-Api-Key: two words"}, {"--header", "X-Api-Key: ***"}},
      {{"--bt-tracker", "http://t/a/announce?passkey=k,udp://u:p@t2:80"},
       {"--bt-tracker", "http://t/a/announce?passkey=***"}},  // a passkey runs to the next blank
      {{"--continue=true", "--", "https://u:p@h/f?passkey=x&a=b"},
       {"--continue=true", "--", "https://***@h/f?passkey=***&a=b"}},
      {{"--", "/home/u/a.torrent"}, {"--", "/home/u/a.torrent"}},
      {{"--", "magnet:?xt=urn:btih:abc&tr=http://t/announce?passkey=k"},
       {"--", "magnet:?xt=urn:btih:abc&tr=http://t/announce?passkey=***"}},
      {{"--", "magnet:?xt=urn:btih:abc&tr=http%3A%2F%2Ft%2Fannounce%3Fpasskey%3Dk"},
       {"--", "magnet:?xt=urn:btih:abc&tr=http%3A%2F%2Ft%2Fannounce%3Fpasskey%3D***"}},
  };
  for (const auto& c : cases) {
    auto out = redact_aria2_args(c.in);
    EXPECT_EQ(out, c.out) << c.in.front();
  }
}

// Header text is handled line by line: CRLF becomes LF and the final line break is dropped, but an
// empty line in the middle stays.
TEST(Aria2Redaction, HeaderValues) {
  EXPECT_EQ(redact_aria2_value("--header", ""), "");
  EXPECT_EQ(redact_aria2_value("--header", "Accept: 1\n\nRange: 2\n"), "Accept: 1\n\nRange: 2");
  EXPECT_EQ(redact_aria2_value("--header", "Authorization: Bearer xyz\r\nAccept: 1"), "Authorization: ***\nAccept: 1");
  // Any header off the short list of harmless ones, and a line folded into it.
  EXPECT_EQ(redact_aria2_value("--header", "X-Passcode: 1\r\n folded\r\nAccept: */*"),
            "X-Passcode: ***\n ***\nAccept: */*");
  // An empty password is masked as well, so the output does not reveal that none was set. An empty
  // header in the first check stays empty.
  EXPECT_EQ(redact_aria2_value("--ftp-proxy-passwd", ""), "***");
}

TEST(Aria2Redaction, StoredForms) {
  // The result is compared as text, which also fixes the key order and shows that null, numbers
  // and file paths pass through untouched.
  auto form = json::parse(R"({"uri":"https://u:p@h/?token=t","userAgent":"UA","allProxy":null,
    "referer":"https://r/?apikey=k","header":"Cookie: c=1","cookiesFile":"/c","split":3,"torrentFile":"/t.torrent"})");
  auto stored = sanitize_aria2_form(TaskIntent::form(form));
  ASSERT_FALSE(stored.is_manual());
  EXPECT_EQ(json::to_string(std::get<json::Value>(stored.value)),
            R"({"uri":"https://***@h/?token=***","userAgent":"UA","allProxy":null,"referer":"https://r/?apikey=***",)"
            R"("header":"Cookie: ***","cookiesFile":"/c","split":3,"torrentFile":"/t.torrent"})");

  // In an array the position stands for the field name, in the same order as the form reader uses:
  // the fourth element is treated as the proxy, the ninth as the referer and the tenth as the
  // header. The proxy login has no scheme in front, so it is masked thanks to its position.
  auto positional = sanitize_aria2_form(TaskIntent::form(
      json::parse(R"(["https://u:p@h/","/t","/o","u:p@proxy:1","","","","ua","https://u:p@r/","Cookie: x"])")));
  EXPECT_EQ(json::to_string(std::get<json::Value>(positional.value)),
            R"(["https://***@h/","/t","/o","***@proxy:1","","","","ua","https://***@r/","Cookie: ***"])");

  auto scalar = sanitize_aria2_form(TaskIntent::form(json::Value("https://u:p@h/")));
  EXPECT_EQ(std::get<json::Value>(scalar.value), json::Value("https://u:p@h/"));

  // A manual list goes through the argument rules and remains manual. The address is masked
  // although no "--" comes before it.
  auto manual = sanitize_aria2_form(TaskIntent::manual({"--rpc-secret", "x", "https://u:p@h/"}));
  ASSERT_TRUE(manual.is_manual());
  EXPECT_EQ(std::get<TaskIntent::Manual>(manual.value).argv,
            (std::vector<std::string>{"--rpc-secret", "***", "https://***@h/"}));
}

}  // namespace
}  // namespace tessary::aria2
