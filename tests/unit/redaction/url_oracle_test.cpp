// Checks the URL parser and the form-urlencoded reader and writer against Node's built-in URL and
// URLSearchParams on a fixed list plus generated inputs, and the URL masking against how Node
// reads the masked copy: it points where the input did, carries no credentials, and every query
// or fragment pair with a secret name (also of an address inside a query value) holds "***".

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/redaction/redaction.hpp"
#include "core/net/url.hpp"

namespace {

using tessary::net::parse_form_urlencoded;
using tessary::net::parse_url;
using tessary::net::serialize_form_urlencoded;
using tessary::redaction::is_secret_address_name;
using tessary::redaction::redact_one_url;

const std::vector<std::string> fixed_inputs = {
    "http://example.com",
    "HTTP://EXAMPLE.COM:80/a/./b/../c?x=1#f",
    "https://user:pass@example.com:443/p?token=abc&x=y#frag",
    "https://:pw@example.com/",
    "https://user@example.com/",
    "https://u%40x:p%3Aw@example.com/",
    "https://a@b@c/",
    "https://a:b:c@host/",
    "ftp://user:pw@ftp.example.org:21/file.txt",
    "sftp://user:pw@host:22/path",
    "udp://tracker.example.org:1337/announce?passkey=abc",
    "magnet:?xt=urn:btih:abc&dn=name&tr=udp%3A%2F%2Fu%3Ap%40t.example%3A80%2Fa%3Fpasskey%3Dk",
    "magnet:?xt=urn:btih:abc&tr=http%3A%2F%2Ft.example%2Fannounce%3Fpasskey%3Dsecret&tr=udp%3A%2F%2Fx.example%3A1",
    "MAGNET:?tr=magnet%3A%3Ftr%3Dhttp%253A%252F%252Fa%252F%253Ftoken%253Dx",
    "http://example.com/?API-Key=1&api_key=2&Access-Token=3&plain=4",
    "http://example.com/?a=1&&b=2&=&c",
    "http://example.com/?a+b=c+d&e=%zz&f=%E4%BD%A0&g=%FF",
    "http://example.com/?token",
    "http://example.com/?token=",
    "http://example.com/p?'\"<>`",
    "foo://example.com/p?'\"<>`",
    "http://[::1]:8080/",
    "http://[1:0:0:0:0:0:0:1]/",
    "http://[1:0:0:1:0:0:0:1]/",
    "http://[::ffff:1.2.3.4]/",
    "http://[::1.2.3.4]/",
    "http://[1::2::3]/",
    "http://[g::1]/",
    "http://127.0.0.1/",
    "http://0x7f.1/",
    "http://0177.0.0.1/",
    "http://4294967295/",
    "http://4294967296/",
    "http://1.2.3.4.5/",
    "http://a.0x/",
    "http://a.b.09/",
    "http://example.com./",
    "http://EXAMPLE.com%2e/",
    "http://%41.com/",
    "http://a%25b/",
    "http://a b/",
    "http://bücher.de/",
    "http://ß.com/",
    "http://ＥＸＡＭＰＬＥ.com/",
    "http://xn--nxasmq6b.com/",
    "http://xn--abc.com/",
    "http://-a-.com/",
    "http://a..b/",
    "http://\u00ad/",
    "http:/example.com/",
    "http:example.com/",
    "http:\\\\example.com\\a\\b",
    "http://",
    "http://@host/",
    "http://u:p@/",
    "http://host:/",
    "http://host:0080/",
    "http://host:65536/",
    "http://host:1a/",
    "https://host:443/",
    "ws://h:80/",
    "wss://h:443/x",
    "file:///C|/a/../..",
    "file://localhost/etc/passwd",
    "file://host/C:/x",
    "file:c:\\x\\y",
    "file://u:p@host/x",
    "web+demo:/.//not-a-host/",
    "foo://host/a/../../b",
    "foo:/a/%2e%2E/b",
    "foo://u:p@/x",
    "foo://u:p@h%zz/x",
    "foo://[::1]/",
    "foo://h^/",
    "mailto:someone@example.com?subject=hi&token=x",
    "a:b c",
    "a:b c?x y#z w",
    "data:text/plain,hello world",
    "javascript:alert(1)",
    "1http://x/",
    "://x",
    "http://example.com/\u00e4\u00f6?\u00e4=\u00f6#\u00e4",
    "http://example.com/a b?c d#e f",
    "http://example.com/a\tb\nc",
    "  http://example.com/  ",
    "http://example.com/{}|^[]",
    "http://user:pa ss@host/",
    "http://u\u00e4:p\u00f6@host/",
    "sftp://user@host?passwd=1#token=2",
    "http://h/?tr=http%3A%2F%2Fu%3Ap%40x",
    "http://h/?password=%",
    "http://h/?secret=a%20b&x=%20",
    "http://h/#?token=x",
    "socks5://u:p@127.0.0.1:1080",
    "socks5h://user:pw@proxy.example:1080/",
    "socks4://u@h:1080",
    "http://***@h/x",
    "http://***:p@h/x",
    "https://***@h/x?token=1",
    "https://cdn.example.com/v.mp4?Expires=1&X-Amz-Signature=ab&X-Amz-Credential=c&x-goog-signature=d&keep=1",
    "https://h/x?sig=1&signature=2&key=3&apikey=4&auth=5&client_secret=6&sessionid=7&session=8&keyword=9",
    "https://h/x?sessionKey=1&accessKey=2&passThrough=3&monkey=4&author=5&design=6&upsig=7",
    "http://h/app;jsessionid=ABC123;lang=en/x?a=1",
    "http://h/a;JSESSIONID=1;token=2;x=3",
    "foo://h/a;sid=1;secret=2",
    "http://h/a;jsessionid=***",
    "http://tracker.example/announce/0123456789abcdef0123456789abcdef",
    "http://tracker.example/0123456789abcdef0123456789abcdef/announce",
    "udp://tracker.example:6969/a1b2c3d4e5f6a7b8c9d0/announce.php?passkey=k",
    "https://t.example/scrape/abcdefghijklmnop",
    "http://t.example/announce/0123456789abcdef0123;jsessionid=1;a=b",
    "https://t.example/files/0123456789abcdef0123",
    "magnet:?xt=urn:btih:abc&tr=http%3A%2F%2Ft.example%2F0123456789abcdef0123%2Fannounce",
};

std::string random_input(std::mt19937& rng) {
  static const std::vector<std::string> schemes = {"http", "HTTPS", "ftp",     "sftp", "udp",    "magnet",  "file",
                                                   "ws",   "foo",   "a+b-c.d", "Http", "socks5", "socks5h", "socks4"};
  static const std::vector<std::string> seps = {"://", ":", ":/", ":///", ":\\\\", "://\\"};
  static const std::vector<std::string> userinfos = {
      "",       "",     "",      "user@", "user:pass@", "u%40x:p@ss@", ":pw@", "@", "us er:p%3A@", "\u00fc:\u00f6@",
      "a:b:c@", "***@", "***:x@"};
  static const std::vector<std::string> hosts = {"example.com",
                                                 "EXAMPLE.com",
                                                 "127.0.0.1",
                                                 "0x7f.1",
                                                 "[::1]",
                                                 "[1:0:0:0:0:0:0:1]",
                                                 "xn--nxasmq6b.com",
                                                 "b\u00fccher.de",
                                                 "\u00df.com",
                                                 "%41.com",
                                                 "1.2.3.4.5",
                                                 "999999999",
                                                 "example.com.",
                                                 "[::ffff:1.2.3.4]",
                                                 "",
                                                 "host%2ecom",
                                                 "a^b",
                                                 "localhost",
                                                 "C:",
                                                 "c|",
                                                 "[0:0::0:0]",
                                                 "0",
                                                 "08.1"};
  static const std::vector<std::string> ports = {"", "", "", ":", ":80", ":0443", ":99999", ":8080", ":21"};
  static const std::vector<std::string> paths = {"",
                                                 "/",
                                                 "/a/../b",
                                                 "/./c/%2e%2E/d",
                                                 "/\u00e4/\u00fc",
                                                 "/a b",
                                                 "/C:/x",
                                                 "\\a\\b",
                                                 "/^`{}",
                                                 "/..",
                                                 "/a/.",
                                                 "//x",
                                                 "/%zz",
                                                 "/a;jsessionid=X1;b=2",
                                                 "/announce/0123456789abcdef0123",
                                                 "/abcdefghijklmnopq/announce",
                                                 "/p;token=***"};
  static const std::vector<std::string> queries = {"",
                                                   "?",
                                                   "?a=1&b=2",
                                                   "?token=abc&x=y",
                                                   "?API-Key=x",
                                                   "?Password=1&passwd=2",
                                                   "?passkey=p&tr=udp%3A%2F%2Fu%3Ap%40t.org%3A80%2Fa%3Fpasskey%3Dk",
                                                   "?xt=urn:btih:x&tr=http%3A%2F%2Ft%2Fa%3Ftoken%3D1&tr=plain",
                                                   "?a=%zz&b=+c+&token=%E4%BD",
                                                   "?\u00e4=\u00f6&secret=\u00f6",
                                                   "?'\"<>",
                                                   "?&&=&a",
                                                   "?authKey=1;token=2",
                                                   "?sessdata=a&bili-jct=b",
                                                   "?refresh_token",
                                                   "?sig=1&x-amz-signature=2",
                                                   "?apiKey=k&keyword=w",
                                                   "?session=s&author=a"};
  static const std::vector<std::string> fragments = {"", "", "#", "#frag", "#a b`", "#?token=x", "#\u00e4"};
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  return pick(schemes) + pick(seps) + pick(userinfos) + pick(hosts) + pick(ports) + pick(paths) + pick(queries) +
         pick(fragments);
}

// Where Node 20 is known to differ from the URL Standard: it percent-decodes form data with raw
// non-ASCII characters wrongly when the text also holds a "%" (the standard decodes the UTF-8
// bytes); its shortening of a path keeps a first segment that only starts with a drive letter;
// and ".." at the top of a non-special path leaves no path instead of "/".
bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool node_path_deviation(const std::string& in) {
  const auto url = parse_url(in);
  if (!url || in.find("..") == std::string::npos) return false;
  if (url->scheme == "file") return true;
  return !url->is_special() && !url->has_opaque_path && url->path == std::vector<std::string>{""};
}

std::string strip_question_mark(const std::string& s) { return !s.empty() && s[0] == '?' ? s.substr(1) : s; }

// What is wrong with a masked address as Node reads it (`masked`), given its reading of the input;
// empty when nothing is.
std::string masking_fault(const nlohmann::json& original, const nlohmann::json& masked, bool changed) {
  if (masked.is_null()) return changed && !original.is_null() ? "Node cannot read the masked copy" : "";
  if (changed && !original.is_null() &&
      (masked["protocol"] != original["protocol"] || masked["host"] != original["host"]))
    return "it points elsewhere";
  auto credentials = [](const nlohmann::json& reading) {
    const std::string user = reading["username"], password = reading["password"];
    return (user.empty() || user == "***") && (password.empty() || password == "***");
  };
  auto pairs = [](const nlohmann::json& list) {
    for (const auto& pair : list) {
      const std::string name = pair[0], value = pair[1];
      if (is_secret_address_name(name) && !value.empty() && value != "***") return "the value of " + name + " shows";
    }
    return std::string();
  };
  if (!credentials(masked)) return "credentials show";
  for (const char* part : {"query", "fragment"})
    if (auto fault = pairs(masked[part]); !fault.empty()) return fault;
  for (const auto& nested : masked["nested"]) {
    if (!credentials(nested)) return "credentials of an address in a query value show";
    if (auto fault = pairs(nested["query"]); !fault.empty()) return fault + " in an address in a query value";
  }
  return "";
}

TEST(UrlOracle, MatchesNodeUrlAndUrlSearchParams) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";

  std::vector<std::string> inputs = fixed_inputs;
  std::mt19937 rng(20240917);
  for (int i = 0; i < 4000; ++i) inputs.push_back(random_input(rng));

  const auto dir = std::filesystem::temp_directory_path() / ("tessary-url-oracle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in_path = dir / "in.json", out_path = dir / "out.json";
  std::vector<std::vector<std::string>> pairs_in;
  for (const auto& in : inputs) pairs_in.push_back({in, redact_one_url(in, false)});
  std::ofstream(in_path) << nlohmann::json(pairs_in).dump();
  const std::string script = std::string(TESSARY_SOURCE_DIR) + "/tests/unit/redaction/url_oracle.js";
  const std::string cmd = "node '" + script + "' '" + in_path.string() + "' '" + out_path.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream out_file(out_path);
  const auto results = nlohmann::json::parse(out_file);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(results.size(), inputs.size());

  int failures = 0;
  for (std::size_t i = 0; i < inputs.size() && failures < 25; ++i) {
    const std::string& in = inputs[i];
    const auto& r = results[i];

    const auto url = parse_url(in);
    const bool path_deviation = node_path_deviation(in);
    const std::string ours = url ? url->serialize() : "<failure>";
    const std::string theirs = r["href"].is_null() ? "<failure>" : r["href"].get<std::string>();
    if (ours != theirs && !path_deviation) {
      ++failures;
      ADD_FAILURE() << "href of " << in << "\n  ours:  " << ours << "\n  node:  " << theirs;
    }

    const auto pairs = parse_form_urlencoded(strip_question_mark(in));
    std::vector<std::vector<std::string>> ours_pairs;
    for (const auto& [n, v] : pairs) ours_pairs.push_back({n, v});
    if (is_ascii(in) && (ours_pairs != r["form"].get<std::vector<std::vector<std::string>>>() ||
                         serialize_form_urlencoded(pairs) != r["formSerialized"].get<std::string>())) {
      ++failures;
      ADD_FAILURE() << "form pairs of " << in << "\n  ours:  " << serialize_form_urlencoded(pairs)
                    << "\n  node:  " << r["formSerialized"].get<std::string>();
    }

    const std::string& masked = pairs_in[i][1];
    const std::string fault = masking_fault(r["original"], r["masked"], masked != in);
    if (!fault.empty() && !path_deviation) {
      ++failures;
      ADD_FAILURE() << "masking of " << in << ": " << fault << "\n  ours:  " << masked;
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
