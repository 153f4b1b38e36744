#include <gtest/gtest.h>

#include <string>

#include "core/redaction/redaction.hpp"

namespace {

using namespace tessary::redaction;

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
        Case{"escape_paren_kept", "a\x1b(Bb", "a\x1b(Bb"},
        Case{"escape_at_end_kept", "a\x1b", "a\x1b"},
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
        Case{"token_at_end_empty", "token=", "token=***"},
        Case{"token_colon_blank_end", "token: ", "token: ***"},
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
        Case{"url_password_masked", "fetching https://bob:s3cret@example.com/file",
             "fetching https://bob:***@example.com/file"},
        Case{"url_password_unparsable_url", "proxy socks5://u:p%zz@[bad/", "proxy socks5://u:***@[bad/"},
        Case{"url_user_only_kept", "git clone https://bob@example.com/r.git", "git clone https://bob@example.com/r.git"},
        Case{"url_last_at_sign", "http://a:b@c@host/", "http://a:***@host/"},
        Case{"email_like_left_alone", "mail bob:x@example.com", "mail bob:x@example.com"},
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
        Case{"fragment_kept", "http://h/?secret=1#token=2", "http://h/?secret=***#token=2"},
        Case{"query_reencoded", "http://h/?q=a%20b&password=x", "http://h/?q=a+b&password=***"},
        Case{"magnet_tracker_passkey",
             "magnet:?xt=urn:btih:abc&tr=http%3A%2F%2Ft.example%2Fannounce%3Fpasskey%3Dsecret",
             "magnet:?xt=urn%3Abtih%3Aabc&tr=http%3A%2F%2Ft.example%2Fannounce%3Fpasskey%3D***"},
        Case{"magnet_tracker_credentials", "magnet:?tr=udp%3A%2F%2Fu%3Ap%40t.example%3A80",
             "magnet:?tr=udp%3A%2F%2F***%40t.example%3A80"},
        Case{"magnet_plain_tracker_unchanged", "magnet:?xt=urn:btih:abc&tr=udp%3A%2F%2Ft.example%3A80",
             "magnet:?xt=urn:btih:abc&tr=udp%3A%2F%2Ft.example%3A80"},
        Case{"tr_outside_magnet_not_followed", "http://h/?tr=http%3A%2F%2Fu%3Ap%40x", "http://h/?tr=http%3A%2F%2Fu%3Ap%40x"},
        Case{"ends_at_quote_and_comma", "\"http://u:p@h/\", 'x'", "\"http://***@h/\", 'x'"},
        Case{"ends_at_angle", "<http://h/?token=1>", "<http://h/?token=***>"},
        Case{"two_urls", "a http://h/?token=1 b udp://u:p@t:1/ c", "a http://h/?token=*** b udp://***@t:1/ c"},
        Case{"prefix_inside_word", "xhttp://u:p@h/", "xhttp://***@h/"},
        Case{"unparsable_unchanged", "http://u:p@/x and http://[::1", "http://u:p@/x and http://[::1"},
        Case{"no_prefix_unchanged", "nothing to see: token=1 www.example.com", "nothing to see: token=1 www.example.com"},
        Case{"empty", "", ""}));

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

TEST(MaskQueryPair, NormalizesNameAndReportsChange) {
    bool changed = false;
    auto p = mask_query_pair({"Access-Token", "x"}, false, false, changed);
    EXPECT_EQ(p, (std::pair<std::string, std::string>{"Access-Token", "***"}));
    EXPECT_TRUE(changed);

    changed = false;
    p = mask_query_pair({"token", "***"}, false, false, changed);
    EXPECT_FALSE(changed);

    changed = false;
    p = mask_query_pair({"tr", "http://u:p@t/"}, true, true, changed);  // nested: not followed
    EXPECT_EQ(p.second, "http://u:p@t/");
    EXPECT_FALSE(changed);

    p = mask_query_pair({"TR", "http://u:p@t/"}, true, false, changed);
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
