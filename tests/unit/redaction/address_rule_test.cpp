// The address rule in both directions: what an address carries as a credential is masked, and the
// ordinary addresses of video, music and download sites come back byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/redaction/redaction.hpp"

namespace {

using namespace tessary::redaction;

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AddressesMasked : public ::testing::TestWithParam<Case> {};

TEST_P(AddressesMasked, InEveryTextAndAsTheUrlMaskingAlone) {
  EXPECT_EQ(redact_urls(GetParam().input), GetParam().expected);
  EXPECT_EQ(redact_text(GetParam().input).find("S3cr"), std::string::npos) << redact_text(GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressesMasked,
    ::testing::Values(
        Case{"authorization_code", "https://app.example/cb?code=S3cr&state=af0ifjsldkj",
             "https://app.example/cb?code=***&state=af0ifjsldkj"},
        Case{"oauth_verifier_and_token", "https://app.example/cb?oauth_token=S3cr1&oauth_verifier=S3cr2",
             "https://app.example/cb?oauth_token=***&oauth_verifier=***"},
        Case{"other_spellings", "https://h/x?sid=S3cr1&ticket=S3cr2&cred=S3cr3&bearer=S3cr4&Passwort=S3cr5&otp=S3cr6",
             "https://h/x?sid=***&ticket=***&cred=***&bearer=***&Passwort=***&otp=***"},
        Case{"names_holding_a_secret_word", "https://h/x?x-auth-sig=S3cr1&streamKey=S3cr2&userpass=S3cr3&pin=S3cr4",
             "https://h/x?x-auth-sig=***&streamKey=***&userpass=***&pin=***"},
        Case{"shared_link_key", "https://www.dropbox.com/scl/fi/a1b2/file.zip?rlkey=S3cr&dl=1",
             "https://www.dropbox.com/scl/fi/a1b2/file.zip?rlkey=***&dl=1"},
        Case{"fragment", "https://app.example/cb#access_token=S3cr&expires_in=3600",
             "https://app.example/cb#access_token=***&expires_in=3600"},
        Case{"fragment_route_query", "https://app.example/#/login?session=S3cr&lang=en",
             "https://app.example/#/login?session=***&lang=en"},
        Case{"query_encoded_as_a_whole", "https://h/p?q%3D1%26token%3DS3cr", "https://h/p?q%3D1%26token%3D***"},
        Case{"question_mark_encoded_in_the_path", "https://h/cb%3Fcode%3DS3cr%26state%3Dx",
             "https://h/cb%3Fcode%3D***%26state%3Dx"},
        Case{"relative_address_in_a_parameter", "https://login.example/?next=%2Fcb%3Fsession%3DS3cr%26a%3D1",
             "https://login.example/?next=%2Fcb%3Fsession%3D***%26a%3D1"},
        Case{"encoded_twice_in_a_parameter", "https://a.example/?u=%2Fx%253Ftoken%253DS3cr%2526v%253D1",
             "https://a.example/?u=%2Fx%253Ftoken%253D***%2526v%253D1"},
        Case{"value_holding_an_encoded_ampersand", "https://h/?password=S3cr%26tail&v=1",
             "https://h/?password=***&v=1"},
        Case{"data_address_percent_encoded", "data:,user%3Dann%26password%3DS3cr", "data:,***"},
        Case{"data_address_base64", "data:text/plain;base64,cGFzc3dvcmQ9UzNjcg==", "data:text/plain;base64,***"},
        Case{"bot_token_segment", "https://api.telegram.org/bot123456:S3cr-xyz/sendMessage",
             "https://api.telegram.org/bot123456:***/sendMessage"},
        Case{"token_segment", "https://h/token/S3cr/info", "https://h/token/***/info"},
        Case{"api_key_segment", "https://h/v1/api_key/S3cr", "https://h/v1/api_key/***"},
        Case{"webhook_segments", "https://discord.com/api/webhooks/123456789012345678/S3crS3crS3crS3crS3cr",
             "https://discord.com/api/webhooks/***/***"},
        Case{"jwt_segment", "https://h/v/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJTM2NyIn0.c2lnbmF0dXJl/x",
             "https://h/v/eyJ***/x"},
        Case{"rtmp_stream_key", "rtmp://a.rtmp.youtube.com/live2/S3cr-abcd-efgh-ijkl",
             "rtmp://a.rtmp.youtube.com/live2/***"},
        Case{"key_value_segment", "https://h/dl/api_key=S3cr/file.bin", "https://h/dl/api_key=***/file.bin"},
        Case{"password_with_number_sign", "get http://u:S3cr#x@host.example/p now",
             "get http://***@host.example/p now"},
        Case{"password_with_question_mark", "http://u:S3cr?x@host.example", "http://***@host.example"},
        Case{"password_with_slash", "socks5://u:S3cr/x@127.0.0.1:1080", "socks5://***@127.0.0.1:1080"},
        Case{"scheme_relative_password_with_number_sign", "//u:S3cr#x@h.example/v", "//***@h.example/v"},
        Case{"proxy_without_scheme_password_with_number_sign", "--proxy=u:S3cr#x@127.0.0.1:3128",
             "--proxy=***@127.0.0.1:3128"},
        Case{"proxy_without_scheme_password_with_slash", "proxy u:S3cr/x@proxy.example:8080",
             "proxy ***@proxy.example:8080"}));

class AddressesKept : public ::testing::TestWithParam<std::string> {};

TEST_P(AddressesKept, ByteForByte) {
  EXPECT_EQ(redact_urls(GetParam()), GetParam());
  EXPECT_EQ(redact_text(GetParam()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressesKept,
    ::testing::Values(
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLrAXtmErZgOeiKm4sgNOknGvNjby9efdf&t=42s&index=3",
        "https://www.youtube.com/playlist?list=PL590L5WQmH8fJ54F369BLDSqIwcs-TCfs",
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ&pp=ygUJcmljayByb2xs%3D%3D",
        "https://youtu.be/dQw4w9WgXcQ?si=abcdEFGH1234&t=30", "https://www.youtube.com/watch?v=dQw4w9WgXcQ#t=1m30s",
        "https://www.youtube.com/results?search_query=lofi+hip+hop+keyword",
        "https://www.youtube.com/shorts/aBcDeFgHiJk?feature=share",
        "https://www.bilibili.com/video/BV1GJ411x7h7?p=2&vd_source=0123456789abcdef&spm_id_from=333.1007",
        "https://www.bilibili.com/video/BV1GJ411x7h7/?p=12&t=95.5&share_source=copy_web",
        "https://soundcloud.com/artist-name/track-name?in=artist-name/sets/playlist&utm_source=clipboard",
        "https://open.spotify.com/track/4cOdK2wGLETKBW3PvgPWqT?si=1a2b3c4d5e6f7a8b",
        "https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M?si=9f8e7d6c5b4a&nd=1",
        "https://music.163.com/#/playlist?id=123456", "https://y.qq.com/n/ryqq/songDetail/0039MnYb0qxYhV",
        "https://deb.debian.org/debian/pool/main/f/ffmpeg/ffmpeg_5.1.6-0+deb12u1_amd64.deb",
        "https://cdimage.debian.org/debian-cd/current/amd64/iso-cd/debian-12.8.0-amd64-netinst.iso",
        "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=debian-12.8.0-amd64-netinst.iso"
        "&tr=udp%3A%2F%2Ftracker.opentrackr.org%3A1337%2Fannounce",
        "https://github.com/yt-dlp/yt-dlp/releases/download/2024.12.13/yt-dlp_linux",
        "https://example.com/search?q=keyword+monkey&pinned=1&author=ann&lang_code=en&country_code=CN",
        "https://medium.com/@user/post-1234", "http://localhost:8080/a?b=c:d@e.com", "https://example.com/hooks/list",
        "https://example.com/tokens/about"));

TEST(SecretNames, BothSides) {
  for (const char* name :
       {"token",    "X-Auth-Token", "sid",     "SAPISID",        "__Secure-3PSID",   "ticket",    "X-Ticket",
        "cred",     "creds",        "bearer",  "oauth_verifier", "code_verifier",    "passwort",  "X-Passcode",
        "userpass", "pwd",          "api_key", "apiKey2",        "streamKey",        "skey",      "sig",
        "urlsig",   "auth",         "xauth",   "authcode",       "session",          "sessionid", "otp",
        "totp",     "pin",          "userPin", "client_secret",  "X-Amz-Credential", "hmac",      "csrf_token"})
    EXPECT_TRUE(is_secret_name(name)) << name;
  for (const char* name :
       {"v",       "list",     "t",           "id",        "q",       "p",        "si",     "index",  "search_query",
        "keyword", "keywords", "monkey",      "hotkey",    "author",  "authuser", "design", "signed", "signal",
        "pinned",  "spin",     "passage",     "bypass",    "compass", "side",     "inside", "credit", "format",
        "expires", "feature",  "spm_id_from", "vd_source", "dn",      "xt",       "tr",     "code",   "codec"})
    EXPECT_FALSE(is_secret_name(name)) << name;
  // An address's "code" is an authorization code; a code that names a kind of thing is not.
  for (const char* name : {"code", "auth_code", "authCode", "verification_code", "smscode", "device_code"})
    EXPECT_TRUE(is_secret_address_name(name)) << name;
  for (const char* name : {"lang_code", "countryCode", "barcode", "zipcode", "codec", "vcodec", "status_code"})
    EXPECT_FALSE(is_secret_address_name(name)) << name;
  // Free text keeps its codes: the diagnostics report's "Exit code: 1".
  EXPECT_EQ(redact_text("Exit code: 1"), "Exit code: 1");
}

TEST(RedactProxy, PasswordsWithNumberSignQuestionMarkOrSlash) {
  EXPECT_EQ(redact_proxy("http://u:S3cr#x@h.example:8080"), "http://***@h.example:8080");
  EXPECT_EQ(redact_proxy("socks5h://u:S3cr?/x@127.0.0.1:1080"), "socks5h://***@127.0.0.1:1080");
  EXPECT_EQ(redact_proxy("u:S3cr#x@127.0.0.1"), "***@127.0.0.1");
  EXPECT_EQ(redact_proxy("http://proxy.example:8080/"), "http://proxy.example:8080/");
}

}  // namespace
