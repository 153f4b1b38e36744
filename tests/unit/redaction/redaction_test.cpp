#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/redaction/json.hpp"
#include "core/redaction/redaction.hpp"

namespace {

using namespace tessary::redaction;
namespace json = tessary::json;

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RedactSecrets : public ::testing::TestWithParam<Case> {};

TEST_P(RedactSecrets, Masks) { EXPECT_EQ(redact_secrets(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, RedactSecrets,
    ::testing::Values(
        Case{"colour_sequence_removed", "\x1b[31mred\x1b[0m done", "red done"},
        Case{"cursor_sequence_with_digits", "\x1b[2K\x1b[1;32H50%", "50%"},
        Case{"escape_paren_kept", "a\x1b(Bb", "a\x1b(Bb"}, Case{"escape_at_end_kept", "a\x1b", "a\x1b"},
        Case{"unterminated_sequence_dropped", "keep\x1b[12;34", "keep"},
        Case{"escape_escape_bracket", "\x1b\x1b[mX", "\x1bX"},
        Case{"non_ascii_inside_sequence", "\x1b[\xe4\xbd\xa0m\xe5\xa5\xbd", "\xe5\xa5\xbd"},
        Case{"password_equals", "login password=hunter2 now", "login password=*** now"},
        Case{"json_token_quoted", R"({"token": "abc.def", "x": 1})", R"({"token": "***", "x": 1})"},
        Case{"single_quoted", "passwd='a b c' rest", "passwd='***' rest"},
        Case{"unclosed_quote_runs_to_end", "passkey=\"abc def", "passkey=\"***"},
        Case{"authorization_header", "Authorization: Bearer abc.def", "Authorization: ***"},
        Case{"proxy_authorization_header", "Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: ***"},
        Case{"authorization_quoted_value", "authorization=\"Bearer x\" tail", "authorization=\"***\" tail"},
        Case{"cookie_header_to_end", "Cookie: SESSDATA=abc; bili_jct=def; other=1", "Cookie: ***"},
        Case{"cookies_key", "cookies: a=b c=d", "cookies: ***"},
        Case{"query_string", "GET /api?access_token=abc&next=1", "GET /api?access_token=***&next=1"},
        Case{"token_at_end_empty", "token=", "token=***"}, Case{"token_colon_blank_end", "token: ", "token: ***"},
        Case{"prose_left_alone", "the token is missing", "the token is missing"},
        Case{"key_inside_longer_word", "csrftoken=xyz;path=/", "csrftoken=***;path=/"},
        Case{"case_insensitive_key", "SESSDATA=1a2b%2C3; Path=/", "SESSDATA=***; Path=/"},
        Case{"lower_case_sessdata", "sessdata=zz#frag", "sessdata=***#frag"},
        Case{"bili_jct", "bili_jct = 'q1w2'", "bili_jct = '***'"},
        Case{"api_key_and_api_dash_key", "api_key=1 api-key:2", "api_key=*** api-key:***"},
        Case{"refresh_token", "refresh_token=r&x", "refresh_token=***&x"},
        Case{"quote_between_key_and_colon", R"('password' : 'p')", R"('password' : '***')"},
        Case{"unicode_space_delimiter", "password=abc\xe3\x80\x80next", "password=***\xe3\x80\x80next"},
        Case{"nbsp_delimiter", "token=abc\xc2\xa0x", "token=***\xc2\xa0x"},
        Case{"non_ascii_value", "password=\xe4\xbd\xa0\xe5\xa5\xbd end", "password=*** end"},
        Case{"several_occurrences", "token=a token=b", "token=*** token=***"},
        Case{"already_masked", "password=*** x", "password=*** x"},
        Case{"url_userinfo_masked", "fetching https://bob:s3cret@example.com/file",
             "fetching https://***@example.com/file"},
        Case{"url_userinfo_unparsable_url", "proxy socks5://u:p%zz@[bad/", "proxy socks5://***@[bad/"},
        Case{"url_user_only_masked", "git clone https://ghp_Tok3n@example.com/r.git",
             "git clone https://***@example.com/r.git"},
        Case{"url_last_at_sign", "http://a:b@c@host/", "http://***@host/"},
        Case{"url_userinfo_any_scheme", "proxy map socks5h://ann:pw@127.0.0.1:1080 rtmp://u@h/live",
             "proxy map socks5h://***@127.0.0.1:1080 rtmp://***@h/live"},
        Case{"url_userinfo_already_masked", "https://***@h/x", "https://***@h/x"},
        Case{"scheme_relative_userinfo", "GET //u:p@h/v.mp4 and \"//a:b@c\"", "GET //***@h/v.mp4 and \"//***@c\""},
        Case{"scheme_relative_masked_already", "//***@h/v.mp4", "//***@h/v.mp4"},
        Case{"paths_and_comments_left_alone", "/srv//data@2 // note: x@y", "/srv//data@2 // note: x@y"},
        Case{"url_host_with_secret_word_keeps_port", "https://auth.example.com:8443/token/x",
             "https://auth.example.com:8443/token/x"},
        Case{"email_like_left_alone", "mail bob:x@example.com", "mail bob:x@example.com"},
        Case{"query_signature_names", "GET /v.mp4?expires=1&sig=ab&X-Amz-Signature=cd&x-goog-signature=ef&n=2",
             "GET /v.mp4?expires=1&sig=***&X-Amz-Signature=***&x-goog-signature=***&n=2"},
        Case{"query_key_names", "?key=AIza1&apikey=2&auth=3&client_secret=4&sessionid=5&session=6",
             "?key=***&apikey=***&auth=***&client_secret=***&sessionid=***&session=***"},
        Case{"words_that_only_contain_short_names", "keyword=cats monkey=1 author: Ann design=x passage:y",
             "keyword=cats monkey=1 author: Ann design=x passage:y"},
        Case{"jsessionid_path_parameter", "GET /app;jsessionid=A1B2 HTTP/1.1", "GET /app;jsessionid=*** HTTP/1.1"},
        Case{"camel_case_names", R"({"apiKey": "k", "sessionKey": "s", "accessKey": "a"})",
             R"({"apiKey": "***", "sessionKey": "***", "accessKey": "***"})"},
        Case{"secret_header_names", "X-Api-Key: abc", "X-Api-Key: ***"},
        Case{"set_cookie_runs_to_end", "Set-Cookie: a=b; Path=/; HttpOnly", "Set-Cookie: ***"},
        Case{"option_joined_with_equals", "--video-password=pw --ap-username=u --proxy=x",
             "--video-password=*** --ap-username=u --proxy=x"},
        Case{"python_argument_list", "[debug] Command-line config: ['--add-headers', 'Cookie:a=b', '-v']",
             "[debug] Command-line config: ['--add-headers', 'Cookie:***"},
        Case{"clock_and_counters_left_alone", "ETA 00:42 [#2089b0 CN:1 DL:115.7KiB]",
             "ETA 00:42 [#2089b0 CN:1 DL:115.7KiB]"},
        Case{"empty", "", ""}));

class RedactUrls : public ::testing::TestWithParam<Case> {};

TEST_P(RedactUrls, Masks) { EXPECT_EQ(redact_urls(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, RedactUrls,
    ::testing::Values(
        Case{"credentials", "get https://user:pw@Example.com/a?b=1 done", "get https://***@example.com/a?b=1 done"},
        Case{"user_only", "ftp://anon@ftp.example.org/x", "ftp://***@ftp.example.org/x"},
        Case{"password_only", "sftp://:pw@host/p", "sftp://***@host/p"},
        Case{"api_key_name_kept", "https://h/x?API-Key=abc&q=1", "https://h/x?API-Key=***&q=1"},
        Case{"other_query_values_stay", "https://h/x?a=1&b=%41", "https://h/x?a=1&b=%41"},
        Case{"unchanged_url_byte_for_byte", "HTTPS://EXAMPLE.com:443/a/../b?x=1", "HTTPS://EXAMPLE.com:443/a/../b?x=1"},
        Case{"changed_url_normalized", "HTTPS://EXAMPLE.com:443/a/../b?token=1", "https://example.com/b?token=***"},
        Case{"fragment_pairs", "http://h/?secret=1#token=2&t=30", "http://h/?secret=***#token=***&t=30"},
        Case{"query_kept_byte_for_byte", "http://h/?q=a%20b&password=x", "http://h/?q=a%20b&password=***"},
        Case{"magnet_tracker_passkey",
             "magnet:?xt=urn:btih:abc&tr=http%3A%2F%2Ft.example%2Fannounce%3Fpasskey%3Dsecret",
             "magnet:?xt=urn:btih:abc&tr=http%3A%2F%2Ft.example%2Fannounce%3Fpasskey%3D***"},
        Case{"magnet_tracker_credentials", "magnet:?tr=udp%3A%2F%2Fu%3Ap%40t.example%3A80",
             "magnet:?tr=udp%3A%2F%2F***%40t.example%3A80"},
        Case{"magnet_plain_tracker_unchanged", "magnet:?xt=urn:btih:abc&tr=udp%3A%2F%2Ft.example%3A80",
             "magnet:?xt=urn:btih:abc&tr=udp%3A%2F%2Ft.example%3A80"},
        Case{"url_in_any_query_value_followed", "http://h/?tr=http%3A%2F%2Fu%3Ap%40x",
             "http://h/?tr=http%3A%2F%2F***%40x%2F"},
        Case{"encoded_url_in_query_value", "https://a.example/login?next=http%3A%2F%2Fu%3Apw%40in%2F&lang=en",
             "https://a.example/login?next=http%3A%2F%2F***%40in%2F&lang=en"},
        Case{"encoded_url_with_secret_query_in_query_value", "https://a.example/?u=https%3A%2F%2Fh%2F%3Fsig%3Dab",
             "https://a.example/?u=https%3A%2F%2Fh%2F%3Fsig%3D***"},
        Case{"plain_url_in_query_value", "https://a.example/?next=http://u:p@in/x",
             "https://a.example/?next=http%3A%2F%2F***%40in%2Fx"},
        Case{"encoded_url_on_its_own", "redirect=https%3A%2F%2Fu%3Apw%40in.example%2Fa done",
             "redirect=https%3A%2F%2F***%40in.example%2Fa done"},
        Case{"encoded_twice_on_its_own", "x http%253A%252F%252Fu%253Apw%2540in%252F",
             "x http%253A%252F%252F***%2540in%252F"},
        Case{"encoded_without_credentials_unchanged", "next=http%3A%2F%2Fin%2F%3Fa%3D1",
             "next=http%3A%2F%2Fin%2F%3Fa%3D1"},
        Case{"scheme_relative_credentials", "get //user:pass@host.example/v.mp4 now",
             "get //***@host.example/v.mp4 now"},
        Case{"scheme_relative_secret_query", "'//h.example/v?token=1&a=2'", "'//h.example/v?token=***&a=2'"},
        Case{"scheme_relative_after_equals", "url=//u:p@h/x", "url=//***@h/x"},
        Case{"double_slash_inside_a_path_unchanged", "http://h/a//u:p@x and a//u:p@x",
             "http://h/a//u:p@x and a//u:p@x"},
        Case{"proxy_without_scheme", "unsupported proxy address user:pass@127.0.0.1:3128",
             "unsupported proxy address ***@127.0.0.1:3128"},
        Case{"proxy_without_scheme_ipv6_and_path", "--proxy=u:p@[::1]:8080/ then", "--proxy=***@[::1]:8080/ then"},
        Case{"proxy_without_scheme_token_only", "(tok3n@proxy.example:8080).", "(***@proxy.example:8080)."},
        Case{"mail_and_scp_addresses_unchanged", "bob:x@example.com git@github.com:org/repo.git a@b:80x",
             "bob:x@example.com git@github.com:org/repo.git a@b:80x"},
        Case{"ends_at_quote_and_comma", "\"http://u:p@h/\", 'x'", "\"http://***@h/\", 'x'"},
        Case{"ends_at_angle", "<http://h/?token=1>", "<http://h/?token=***>"},
        Case{"two_urls", "a http://h/?token=1 b udp://u:p@t:1/ c", "a http://h/?token=*** b udp://***@t:1/ c"},
        Case{"prefix_inside_word", "xhttp://u:p@h/", "xhttp://***@h/"},
        Case{"unparsable_unchanged", "http://u:p@/x and http://[::1", "http://u:p@/x and http://[::1"},
        Case{"no_prefix_unchanged", "nothing to see: token=1 www.example.com",
             "nothing to see: token=1 www.example.com"},
        Case{"any_scheme_userinfo", "ALL_PROXY=socks5://u:p@h:1080 x rtmp://u:p@h/live",
             "ALL_PROXY=socks5://***@h:1080 x rtmp://***@h/live"},
        Case{"masked_userinfo_byte_for_byte", "http://***@Host/x", "http://***@Host/x"},
        Case{"more_secret_query_names", "https://h/x?sig=1&Client-Secret=2&keyword=3&X-Amz-Credential=4",
             "https://h/x?sig=***&Client-Secret=***&keyword=3&X-Amz-Credential=***"},
        Case{"jsessionid_path_parameter", "http://h/app;jsessionid=ABC;lang=en?a=1",
             "http://h/app;jsessionid=***;lang=en?a=1"},
        Case{"tracker_passkey_after_announce", "http://t.example/announce/0123456789abcdef0123",
             "http://t.example/announce/***"},
        Case{"tracker_passkey_before_announce", "udp://t.example:80/0123456789abcdef0123/announce",
             "udp://t.example:80/***/announce"},
        Case{"tracker_passkey_with_parameters", "http://t.example/announce/0123456789abcdef0123;jsessionid=1",
             "http://t.example/announce/***;jsessionid=***"},
        Case{"long_segment_outside_tracker_kept", "https://h/files/0123456789abcdef0123",
             "https://h/files/0123456789abcdef0123"},
        Case{"tracker_list_split_at_commas", "http://a/announce?passkey=1,udp://u:p@b:80",
             "http://a/announce?passkey=***,udp://***@b:80"},
        Case{"empty", "", ""}));

TEST(IsSecretName, ListedNamesWordsAndParts) {
  for (const char* name : {"token",
                           "csrftoken",
                           "SESSDATA",
                           "bili_jct",
                           "Proxy-Authorization",
                           "api-key",
                           "apiKey",
                           "X-Api-Key",
                           "sig",
                           "signature",
                           "X-Amz-Signature",
                           "x-goog-signature",
                           "key",
                           "apikey",
                           "auth",
                           "X-Auth",
                           "client_secret",
                           "sessionid",
                           "JSESSIONID",
                           "PHPSESSID",
                           "session",
                           "sessionKey",
                           "pass",
                           "pwd",
                           "upsig",
                           "X-Amz-Credential",
                           "otp",
                           "--video-password",
                           "user.password",
                           "hdnts"})
    EXPECT_TRUE(is_secret_name(name)) << name;
  for (auto name : SECRET_KEYS) EXPECT_TRUE(is_secret_name(name)) << name;
  for (auto name : QUERY_SECRET_NAMES) EXPECT_TRUE(is_secret_name(name)) << name;
  for (const char* name : {"keyword", "monkey", "author", "design", "passage", "signed", "v", "list", "format",
                           "expires", "user", "Content-Type", "x", ""})
    EXPECT_FALSE(is_secret_name(name)) << name;
}

TEST(RedactHeaderLine, SecretNamesLoseTheirWholeValue) {
  EXPECT_EQ(redact_header_line("Cookie: a=b; c=d"), "Cookie: ***");
  EXPECT_EQ(redact_header_line("Authorization:Basic dXNlcjpwYXNz"), "Authorization:***");
  EXPECT_EQ(redact_header_line("X-Api-Key: two words"), "X-Api-Key: ***");
  EXPECT_EQ(redact_header_line("Referer: https://u:p@h/?token=1"), "Referer: https://***@h/?token=***");
  EXPECT_EQ(redact_header_line("User-Agent: Mozilla/5.0"), "User-Agent: Mozilla/5.0");
  EXPECT_EQ(redact_header_lines("Cookie: a=b\r\nAccept: */*\r\n\nX-Token: t\n"),
            "Cookie: ***\r\nAccept: */*\r\n\nX-Token: ***\n");
}

TEST(RedactHeaderLine, OnlyHarmlessHeadersKeepTheirValue) {
  struct Case {
    std::string line, expected;
  };
  const std::vector<Case> cases = {
      // Names nobody listed as secret are masked all the same.
      {"X-Authentication: s1", "X-Authentication: ***"},
      {"Authentication: s2", "Authentication: ***"},
      {"X-Passcode: s3", "X-Passcode: ***"},
      {"X-Ticket:s4", "X-Ticket:***"},
      {"X-Sid: s5", "X-Sid: ***"},
      {"DPoP: eyJ.s6", "DPoP: ***"},
      {"Authorization\xEF\xBC\x9A"
       "Bearer s7",
       "Authorization\xEF\xBC\x9A***"},
      {"x-custom : two words", "x-custom : ***"},
      // The harmless ones are read as text: only what the text rules find goes.
      {"Accept: text/html", "Accept: text/html"},
      {"accept-language: zh-CN,zh;q=0.9", "accept-language: zh-CN,zh;q=0.9"},
      {"Range: bytes=0-99", "Range: bytes=0-99"},
      {"Origin: https://www.youtube.com", "Origin: https://www.youtube.com"},
      {"Referer: https://www.bilibili.com/video/BV1xx411c7mD?t=30",
       "Referer: https://www.bilibili.com/video/BV1xx411c7mD?t=30"},
      {"Referer: https://u:p@h/", "Referer: https://***@h/"},
      {"User-Agent: Mozilla/5.0 (X11; Linux x86_64)", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)"},
      {"User-Agent: bot token=s8", "User-Agent: bot token=***"},
      {"no colon here", "no colon here"},
      {"X-Empty:", "X-Empty:"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_header_line(c.line), c.expected) << c.line;
  // A folded line goes with the header it continues.
  EXPECT_EQ(redact_header_lines("X-Ticket: a\r\n  s9\r\nAccept: */*\r\n\tmore"),
            "X-Ticket: ***\r\n  ***\r\nAccept: */*\r\n\tmore");
  EXPECT_EQ(redact_header_lines("X-Ticket:\n s10"), "X-Ticket:\n ***");
}

TEST(SecretParts, EveryPartOfASecretIsHiddenAndOrdinaryTextIsNot) {
  struct Case {
    std::string value;
    std::vector<std::string> parts;  // must be among the parts
  };
  const std::vector<Case> cases = {
      {"Bearer S1abcdef", {"S1abcdef"}},
      {"Authorization: Bearer S2abcdef", {"Bearer S2abcdef", "S2abcdef"}},
      {"Basic dXNyMTpwYXNzd29yZDE=", {"dXNyMTpwYXNzd29yZDE=", "usr1", "password1"}},
      {"SESSDATA=S3abc%2C; bili_jct=T3abc", {"S3abc%2C", "T3abc"}},
      {"http://pxuser:S4p%40ss@127.0.0.1:8080", {"pxuser", "S4p%40ss", "S4p@ss"}},
      {"pxuser2:S5pass@127.0.0.1:3128", {"pxuser2", "S5pass"}},
      {"youtube:po_token=web+S6abc;player_client=tv", {"web+S6abc"}},
  };
  for (const auto& c : cases) {
    const auto parts = secret_parts(c.value);
    for (const auto& p : c.parts)
      EXPECT_NE(std::find(parts.begin(), parts.end(), p), parts.end()) << c.value << " lacks " << p;
  }
  // Cookie attributes and scheme words are no secrets.
  for (const auto& p : secret_parts("SESSDATA=S7abc; Path=/; Domain=.bilibili.com; Expires=Wed, 21 Oct 2026"))
    EXPECT_TRUE(p.find("bilibili") == std::string::npos && p != "/" && p != "Wed") << p;
  for (const auto& p : secret_parts("Bearer S8abc")) EXPECT_NE(p, "Bearer");
}

TEST(SecretForms, APartOfASecretIsMaskedInEveryEncodingAToolPrints) {
  // The tool got these secret options; it prints one part of them, in some encoding.
  const std::vector<std::string> argv = {"--add-header", "Cookie: SESSDATA=Sd/3a+b c; bili_jct=Jc7x9q",
                                         "--proxy",      "http://pxu:Pw%2Fq9z@127.0.0.1:1",
                                         "--password",   "it's&<pw>?!>"};
  const std::vector<std::string> masked = {"--add-header",           "Cookie: ***", "--proxy",
                                           "http://***@127.0.0.1:1", "--password",  "***"};
  const auto hidden = secret_forms(hidden_values(argv, masked));
  struct Case {
    const char* name;
    std::string line, expected;
  };
  const std::vector<Case> cases = {
      {"one cookie's value", "bili_jct is Jc7x9q", "bili_jct is ***"},
      {"the proxy password decoded", "proxy pass Pw/q9z", "proxy pass ***"},
      {"Python's quote()", "q=Sd/3a%2Bb%20c", "q=***"},
      {"every byte percent-encoded", "%4A%63%37%78%39%71", "***"},
      {"encoded twice", "u=Sd%252F3a%252Bb%2520c", "u=***"},
      {"base64", "b64 U2QvM2ErYiBj aXQncyY8cHc+PyE+", "b64 *** ***"},
      {"base64url", "b64u aXQncyY8cHc-PyE-", "b64u ***"},
      {"base64 of user and password", "Basic cHh1OlB3L3E5eg==", "Basic ***"},
      {"base64 inside a longer text", "eHhpdCdzJjxwdz4/IT55eQ==", "eHh***55eQ=="},
      {"hex", "hex 4a6337783971 / 4A6337783971", "hex *** / ***"},
      {"HTML entities", "<p>it&#x27;s&amp;&lt;pw&gt;?!&gt; it&#39;s&amp;&lt;pw&gt;?!&gt;</p>", "<p>*** ***</p>"},
      {"backslash escapes", "cookie Sd/3a+b\\ c and Sd\\/3a\\+b\\ c", "cookie *** and ***"},
      {"split by a colour code", "pw Pw/q9\x1b[1mz", "pw ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_log_line(c.line, hidden), c.expected) << c.name;
  // Ordinary text stays: video ids, time stamps and words around the secret.
  EXPECT_EQ(redact_log_line("[youtube] dQw4w9WgXcQ: Downloading webpage at 00:01:30", hidden),
            "[youtube] dQw4w9WgXcQ: Downloading webpage at 00:01:30");
}

TEST(SplitLineMasker, ASecretCutWithItsLineIsMaskedOnBothSides) {
  const std::vector<std::string> hidden = secret_forms({"LongSecret42"});
  {
    SplitLineMasker m;
    EXPECT_EQ(m.mask(R"({"Cookie": ")", true, hidden), R"({"Cookie": "***)");
    EXPECT_EQ(m.mask(R"(S1cut-value", more)", true, hidden), "***");
    EXPECT_EQ(m.mask("end of line", false, hidden), "***");
    EXPECT_EQ(m.mask("next line S2", false, hidden), "next line S2");
  }
  {
    SplitLineMasker m;
    EXPECT_EQ(m.mask("value LongSec", true, hidden), "value ***");
    EXPECT_EQ(m.mask("ret42 and the rest", false, hidden), "*** and the rest");
  }
  {
    SplitLineMasker m;
    EXPECT_EQ(m.mask("plain part ", true, hidden), "plain part ");
    EXPECT_EQ(m.mask("ret42 is no secret here", false, hidden), "ret42 is no secret here");
  }
}

TEST(RedactProxy, WithAndWithoutScheme) {
  EXPECT_EQ(redact_proxy("socks5://u:p@h:1080"), "socks5://***@h:1080");
  EXPECT_EQ(redact_proxy("user:pa@ss@h:8080"), "***@h:8080");
  EXPECT_EQ(redact_proxy("h:8080"), "h:8080");
}

TEST(HiddenValues, ThePiecesTheMasksStandFor) {
  const std::vector<std::string> argv = {"--cookie=SESSDATA=abcd", "-o", "x", "https://u:pw12@h/x?token=tok1&a=1",
                                         "HTTP://U:Pw12345@H/",    "p"};
  const std::vector<std::string> masked = {"--cookie=***",  "-o", "x", "https://***@h/x?token=***&a=1",
                                           "http://***@h/", "***"};
  EXPECT_EQ(hidden_values(argv, masked), (std::vector<std::string>{"SESSDATA=abcd", "abcd", "u:pw12", "pw12", "tok1",
                                                                   "HTTP://U:Pw12345@H", "Pw12345"}));
  EXPECT_EQ(mask_values("got SESSDATA=abcd and tok1, tok1", hidden_values(argv, masked)), "got *** and ***, ***");
  EXPECT_EQ(mask_values("abc", {}), "abc");
}

TEST(SecretForms, ALogLineEchoingAHiddenValueInAnotherFormIsMasked) {
  struct Case {
    const char* name;
    std::string argument, masked;  // one argument and its masked copy
    std::string line;              // what the tool printed
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"decoded user information", "https://ann:p%40ss9@h/x", "https://***@h/x", "login ann:p@ss9 ok", "login *** ok"},
      {"the password alone", "https://ann:p%40ss9@h/x", "https://***@h/x", "password p@ss9", "password ***"},
      {"percent-encoded as a whole", "--add-header=X-Key: sess ion/\xc3\xa4", "--add-header=X-Key: ***",
       "GET /?h=sess%20ion%2F%C3%A4 200", "GET /?h=*** 200"},
      {"percent-encoded in lower case", "--add-header=X-Key: a/b c=d", "--add-header=X-Key: ***", "q=a%2fb%20c%3dd",
       "q=***"},
      {"percent-encoded keeping only unreserved characters", "--add-header=X-Key: it's a/b", "--add-header=X-Key: ***",
       "q=it%27s%20a%2Fb&f=it%27s+a%2Fb", "q=***&f=***"},
      {"JSON with an escaped solidus", "--password=to/k\"en", "--password=***", R"({"pw": "to\/k\"en"})",
       R"({"pw": "***"})"},
      {"JSON with \\u escapes", "--password=p\xc3\xa4ss\xf0\x9f\x94\x91", "--password=***",
       R"(["p\u00e4ss\ud83d\udd11", "p\u00E4ss\uD83D\uDD11"])", R"(["***", "***"])"},
  };
  for (const auto& c : cases) {
    const auto hidden = secret_forms(hidden_values({c.argument}, {c.masked}));
    EXPECT_EQ(redact_log_line(c.line, hidden), c.expected) << c.name;
  }
  // Short forms are left out; nothing is repeated.
  const auto forms = secret_forms({"ab:cd", "long-secret"});
  EXPECT_EQ(std::count(forms.begin(), forms.end(), "long-secret"), 1);
  EXPECT_EQ(std::count(forms.begin(), forms.end(), "cd"), 0);
}

TEST(RedactForExport, AppliesBothAndReplacesHome) {
  EXPECT_EQ(redact_for_export("\x1b[1mtoken=abc\x1b[0m /home/ann/x https://u:p@h/ /home/ann", "/home/ann"),
            "token=*** $HOME/x https://***@h/ $HOME");
}

TEST(RedactForExport, HomeComparisonIsExact) {
  EXPECT_EQ(redact_for_export(R"(C:\Users\Ann\file)", R"(c:\users\ann)"), R"(C:\Users\Ann\file)");
  EXPECT_EQ(redact_for_export(R"(C:\Users\Ann\file)", R"(C:\Users\Ann)"), R"($HOME\file)");
  EXPECT_EQ(redact_for_export("/home/ann/x", std::nullopt), "/home/ann/x");
  EXPECT_EQ(redact_for_export("/home/ann/x", ""), "/home/ann/x");
  EXPECT_EQ(redact_for_export("aaaa", "aa"), "$HOME$HOME");
}

TEST(ExportHomeFolder, FromEnvironmentValue) {
  EXPECT_EQ(export_home_folder(nullptr), std::nullopt);
  EXPECT_EQ(export_home_folder(""), std::nullopt);
  EXPECT_EQ(export_home_folder("/"), std::nullopt);
  EXPECT_EQ(export_home_folder("//"), std::nullopt);
  EXPECT_EQ(export_home_folder("/home/\xff"), std::nullopt);
  EXPECT_EQ(export_home_folder("/home/ann/"), "/home/ann");
  EXPECT_EQ(export_home_folder("/root"), "/root");
}

TEST(RedactJson, SecretMembersAtAnyDepth) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  } cases[] = {
      {"every value under headers", R"({"headers":{"Authorization":"Bearer abc","X-Ticket":"t"}})",
       R"({"headers":{"Authorization":"***","X-Ticket":"***"}})"},
      {"every value under cookies, params and credentials",
       R"({"cfg":{"cookies":{"MUSIC_U":"m","qm_keyst":"q"},"params":{"sign":"s","id":7},"credentials":{"pin":"1"}}})",
       R"({"cfg":{"cookies":{"MUSIC_U":"***","qm_keyst":"***"},"params":{"sign":"***","id":"***"},"credentials":{"pin":"***"}}})"},
      {"holders by their last word", R"({"requestHeaders":{"musickey":"k"},"extra_params":["p"]})",
       R"({"requestHeaders":{"musickey":"***"},"extra_params":["***"]})"},
      {"headers written as text", R"({"header":"X-Sid: s\nAccept: */*"})", R"({"header":"X-Sid: ***\nAccept: */*"})"},
      {"HAR-style named values",
       R"([{"name":"Authorization","value":"Bearer b"},{"name":"X-Sid","value":"s"},{"name":"Accept","value":"*/*"}])",
       R"([{"name":"Authorization","value":"***"},{"name":"X-Sid","value":"***"},{"name":"Accept","value":"*/*"}])"},
      {"ordinary members kept", R"({"keyword":"lofi beats","playlistId":"PL123","limit":5})",
       R"({"keyword":"lofi beats","playlistId":"PL123","limit":5})"},
      {"secret member holding an object", R"({"token":{"a":"x","n":5,"on":true,"none":null,"list":["y",7]}})",
       R"({"token":{"a":"***","n":"***","on":true,"none":null,"list":["***","***"]}})"},
      {"inside a list", R"({"clients":[{"name":"n","password":"p"}]})",
       R"({"clients":[{"name":"n","password":"***"}]})"},
      {"top-level secret text and number", R"({"apiKey":"k","otp":123456,"keyword":"w"})",
       R"({"apiKey":"***","otp":"***","keyword":"w"})"},
      {"locations are no secrets", R"({"cookiesFile":"/c","keyPath":"/k","passwordFile":"/p"})",
       R"({"cookiesFile":"/c","keyPath":"/k","passwordFile":"/p"})"},
      {"empty secret stays empty", R"({"cookie":""})", R"({"cookie":""})"},
      {"other texts masked as texts", R"({"note":["https://u:p@h/","//a:b@c/"]})",
       R"({"note":["https://***@h/","//***@c/"]})"},
  };
  for (const auto& c : cases) {
    json::Value v = json::parse(c.input);
    redact_json(v);
    EXPECT_EQ(json::to_string(v), c.expected) << c.name;
  }
}

TEST(MaskQueryPair, NormalizesNameAndReportsChange) {
  bool changed = false;
  auto p = mask_query_pair({"Access-Token", "x"}, false, changed);
  EXPECT_EQ(p, (std::pair<std::string, std::string>{"Access-Token", "***"}));
  EXPECT_TRUE(changed);

  changed = false;
  p = mask_query_pair({"token", "***"}, false, changed);
  EXPECT_FALSE(changed);

  changed = false;
  p = mask_query_pair({"tr", "http://u:p@t/"}, true, changed);  // nested: not followed
  EXPECT_EQ(p.second, "http://u:p@t/");
  EXPECT_FALSE(changed);

  p = mask_query_pair({"TR", "http://u:p@t/"}, false, changed);
  EXPECT_EQ(p.second, "http://***@t/");
  EXPECT_TRUE(changed);
}

TEST(RedactOneUrl, NestedMagnetTrackersAreNotFollowedTwice) {
  // A tracker inside a tracker: only the outer one is opened.
  const std::string inner = "magnet:?tr=http%3A%2F%2Fu%3Ap%40x%2F";
  EXPECT_EQ(redact_one_url(inner, true), inner);
  EXPECT_EQ(redact_one_url(inner, false), "magnet:?tr=http%3A%2F%2F***%40x%2F");
}

}  // namespace
