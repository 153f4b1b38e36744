#include "features/aria2/trackers.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "core/net/http.hpp"
#include "core/net/http_failure.hpp"
#include "base/util/decode.hpp"
#include "core/net/url.hpp"
#include "core/settings/settings.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"

namespace tessary::aria2 {

namespace chr = std::chrono;

// ---------------------------------------------------------------------------------------------
// Time stamps

std::string format_fetched_at(TimePoint t) {
  const auto day = chr::floor<chr::days>(t);
  const chr::year_month_day ymd{day};
  const auto in_day = t - day;
  const auto secs = chr::floor<chr::seconds>(in_day);
  const long long nanos = (in_day - secs).count();
  const long long s = secs.count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), s / 3600,
                                (s / 60) % 60, s % 60);
  if (nanos != 0) {
    if (nanos % 1000000 == 0) out += fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0) out += fmt::format(".{:06}", nanos / 1000);
    else out += fmt::format(".{:09}", nanos);
  }
  out += "+00:00";
  return out;
}

namespace {

bool digits(std::string_view text, size_t pos, size_t n, int& value) {
  if (pos + n > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Moment> parse_rfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  const chr::year_month_day ymd{chr::year(year), chr::month(static_cast<unsigned>(month)),
                                chr::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  size_t pos = 19;
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  if (pos >= text.size()) return std::nullopt;
  int offset_minutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_minutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const chr::sys_seconds t = chr::sys_days(ymd) + chr::hours(hour) + chr::minutes(minute) + chr::seconds(second);
  return Moment{t - chr::minutes(offset_minutes), chr::nanoseconds(nanos)};
}

Moment to_moment(TimePoint t) {
  const auto seconds = chr::floor<chr::seconds>(t);
  return Moment{seconds, t - seconds};
}

// ---------------------------------------------------------------------------------------------
// The list

std::vector<std::string> parse_tracker_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (lf != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    std::string line = util::trim_unicode(text.substr(start, end - start));
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    if (line.empty() || line.front() == '#') continue;
    using util::istarts_with;
    if (istarts_with(line, "udp://") || istarts_with(line, "http://") || istarts_with(line, "https://"))
      out.push_back(std::move(line));
  }
  return out;
}

namespace {

// White space, control characters and the comma that separates trackers in "--bt-tracker".
bool has_forbidden_character(std::string_view entry) {
  size_t i = 0;
  while (i < entry.size()) {
    const auto c = static_cast<unsigned char>(entry[i]);
    if (c < 0x80) {
      if (c <= 0x20 || c == 0x7F || c == ',') return true;
      ++i;
      continue;
    }
    size_t len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : 2;
    if (i + len > entry.size()) return true;
    std::string_view seq = entry.substr(i, len);
    if (c == 0xC2 && static_cast<unsigned char>(seq[1]) < 0xA0) return true;  // C1 controls
    if (util::trim_unicode(seq).empty()) return true;                         // Unicode white space
    i += len;
  }
  return false;
}

bool private_ipv4(const unsigned char* b) {
  return b[0] == 0 || b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
         (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
}

bool private_ipv6(const unsigned char* b) {
  static constexpr unsigned char zero[16] = {};
  if (std::equal(b, b + 15, zero) && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return true;                                      // unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                      // link-local
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(b, b + 12, mapped)) return private_ipv4(b + 12);
  return false;
}

// Whether the host may be announced to: a name or a public address. Hosts are re-read the way
// an HTTP URL reads them, so that "0x7f.1" or percent-encoded forms are seen as the addresses
// they resolve to.
bool public_host(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    unsigned char b[16];
    std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), b) == 1 && !private_ipv6(b);
  }
  auto as_http = net::parse_url("http://" + host + "/");
  if (!as_http || !as_http->host || as_http->host->empty()) return false;
  const std::string& h = *as_http->host;
  unsigned char b[4];
  if (inet_pton(AF_INET, h.c_str(), b) == 1) return !private_ipv4(b);
  if (h == "localhost" || (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0)) return false;
  if (h == "localhost." || (h.size() > 11 && h.compare(h.size() - 11, 11, ".localhost.") == 0)) return false;
  return true;
}

}  // namespace

std::vector<std::string> keep_tracker_urls(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : entries) {
    if (out.size() >= kMaxTrackers) break;
    if (entry.size() > kMaxTrackerUrlBytes || has_forbidden_character(entry)) continue;
    auto url = net::parse_url(entry);
    if (!url || (url->scheme != "udp" && url->scheme != "http" && url->scheme != "https")) continue;
    if (!url->host || !public_host(*url->host)) continue;
    if (!seen.insert(entry).second) continue;
    out.push_back(entry);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Body decoding

namespace {

enum class Charset { utf8, utf16le, utf16be, gbk, windows1252 };

using util::ascii_lower;

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The charset parameter of a media type; nothing when there is none or the header does not parse.
std::optional<std::string> charset_parameter(std::string_view header) {
  for (char c : header)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::nullopt;
  for (char c : header)
    if (static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
  size_t i = 0;
  auto skip_ws = [&] {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
  };
  auto token = [&] {
    size_t s = i;
    while (i < header.size() && token_char(header[i])) ++i;
    return header.substr(s, i - s);
  };
  skip_ws();
  if (token().empty() || i >= header.size() || header[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  while (true) {
    skip_ws();
    if (i >= header.size()) break;
    if (header[i] != ';') return std::nullopt;
    ++i;
    skip_ws();
    std::string_view name = token();
    if (name.empty() || i >= header.size() || header[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      ++i;
      bool closed = false;
      while (i < header.size()) {
        char c = header[i++];
        if (c == '\\' && i < header.size()) value += header[i++];
        else if (c == '"') {
          closed = true;
          break;
        } else value += c;
      }
      if (!closed) return std::nullopt;
    } else {
      std::string_view v = token();
      if (v.empty()) return std::nullopt;
      value = v;
    }
    if (ascii_lower(name) == "charset" && !charset) charset = ascii_lower(value);
  }
  return charset;
}

Charset charset_from_label(const std::string& label) {
  static const std::set<std::string, std::less<>> utf16le = {"utf-16",    "utf-16le",        "ucs-2",      "unicode",
                                                             "csunicode", "iso-10646-ucs-2", "unicodefeff"};
  static const std::set<std::string, std::less<>> utf16be = {"utf-16be", "unicodefffe"};
  static const std::set<std::string, std::less<>> gbk = {"gbk",     "gb2312",   "gb_2312",         "gb_2312-80",
                                                         "chinese", "csgb2312", "csiso58gb231280", "iso-ir-58",
                                                         "x-gbk",   "gb18030"};
  static const std::set<std::string, std::less<>> w1252 = {
      "latin1",     "iso-8859-1",      "iso8859-1",     "l1",     "ascii",      "us-ascii",    "windows-1252",
      "cp1252",     "x-cp1252",        "cp819",         "ibm819", "iso-ir-100", "csisolatin1", "iso88591",
      "iso_8859-1", "iso_8859-1:1987", "ansi_x3.4-1968"};
  if (utf16le.count(label)) return Charset::utf16le;
  if (utf16be.count(label)) return Charset::utf16be;
  if (gbk.count(label)) return Charset::gbk;
  if (w1252.count(label)) return Charset::windows1252;
  return Charset::utf8;
}

using util::append_utf8;

std::string utf16_lossy(std::string_view bytes, bool big_endian) {
  std::string out;
  auto unit = [&](size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char16_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

std::string windows1252(std::string_view bytes) {
  static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    append_utf8(out, (b >= 0x80 && b < 0xA0) ? high[b - 0x80] : b);
  }
  return out;
}

}  // namespace

std::string decode_tracker_body(std::string_view body, std::optional<std::string_view> content_type) {
  Charset charset = Charset::utf8;
  if (content_type)
    if (auto label = charset_parameter(*content_type)) charset = charset_from_label(*label);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    body.remove_prefix(3);
    charset = Charset::utf8;
  } else if (body.substr(0, 2) == "\xFF\xFE") {
    body.remove_prefix(2);
    charset = Charset::utf16le;
  } else if (body.substr(0, 2) == "\xFE\xFF") {
    body.remove_prefix(2);
    charset = Charset::utf16be;
  }
  switch (charset) {
    case Charset::utf16le:
      return utf16_lossy(body, false);
    case Charset::utf16be:
      return utf16_lossy(body, true);
    case Charset::gbk:
      if (auto text = util::decode_gbk(body)) return *text;
      return util::utf8_lossy(body);
    case Charset::windows1252:
      return windows1252(body);
    case Charset::utf8:
      break;
  }
  return util::utf8_lossy(body);
}

// ---------------------------------------------------------------------------------------------
// The cache

std::optional<std::filesystem::path> tracker_cache_path() {
  auto dir = settings::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "aria2" / kTrackerCacheFile;
}

std::optional<CachedTrackers> load_cached_trackers() {
  auto path = tracker_cache_path();
  if (!path) return std::nullopt;
  auto bytes = util::read_file(*path);
  if (!bytes) return std::nullopt;
  try {
    auto cache = json::read_text<CachedTrackers>(*bytes);
    cache.trackers = keep_tracker_urls(cache.trackers);
    return cache;
  } catch (const json::ReadError&) {
    return std::nullopt;
  }
}

std::optional<CachedTrackers> keep_fresh_tracker_cache(std::optional<CachedTrackers> cache, TimePoint now) {
  if (!cache) return std::nullopt;
  auto fetched = parse_rfc3339(cache->fetched_at);
  if (!fetched) return std::nullopt;
  // The age in whole seconds first: far-off stamps would overflow a count of nanoseconds.
  const Moment at = to_moment(now);
  const auto seconds = at.seconds - fetched->seconds;
  if (seconds > kTrackerCacheMaxAge) return std::nullopt;
  if (seconds < kTrackerCacheMaxAge - chr::seconds(1)) return cache;
  if (seconds + (at.fraction - fetched->fraction) >= kTrackerCacheMaxAge) return std::nullopt;
  return cache;
}

std::string tracker_cache_text(const CachedTrackers& cache) {
  std::string out = "{\n  \"fetchedAt\": ";
  json::write_string(out, cache.fetched_at);
  out += ",\n  \"trackers\": ";
  if (cache.trackers.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < cache.trackers.size(); ++i) {
      out += i ? ",\n    " : "\n    ";
      json::write_string(out, cache.trackers[i]);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

void save_cached_trackers(const CachedTrackers& cache) {
  static std::mutex writers;
  auto path = tracker_cache_path();
  if (!path) return;
  std::lock_guard lock(writers);
  // The cache only spares a download: when it cannot be written, the next run downloads again.
  std::ignore = util::create_dirs(path->parent_path());
  std::filesystem::path tmp = *path;
  tmp.replace_extension("json.tmp");
  std::ignore = util::replace_file_atomically(*path, tmp, tracker_cache_text(cache), 0600);
}

// ---------------------------------------------------------------------------------------------
// Download and command

boost::asio::awaitable<util::Result<CachedTrackers>> fetch_tracker_list(runtime::AppHandle app) {
  auto client = net::http_client(app, 20);
  if (!client) co_return util::failure(client.error(), util::FailureKind::network);

  net::Request request;
  request.url = std::string(kTrackerListUrl);
  if (auto configured = app->endpoints().get(std::string(kTrackerListEndpoint))) request.url = *configured;
  const std::string url = request.url;
  auto body = std::make_shared<std::string>();
  auto too_large = std::make_shared<bool>(false);
  request.on_data = [body, too_large](const char* data, size_t size) {
    if (body->size() + size > kMaxTrackerListBytes) {
      *too_large = true;
      return false;
    }
    body->append(data, size);
    return true;
  };
  request.max_body = kMaxTrackerListBytes;
  auto response = co_await net::fetch(app, *std::move(client), std::move(request));
  if (*too_large || (!response && response.kind() == net::HttpError::Kind::too_large))
    co_return util::failure(fmt::format("the tracker list is larger than {} bytes", kMaxTrackerListBytes),
                            util::FailureKind::network);
  if (!response) co_return util::failure(net::describe_http_error(response.failure(), url), util::FailureKind::network);

  const auto& ok = *response;
  auto types = ok.header_values("content-type");
  std::optional<std::string_view> content_type;
  if (!types.empty()) content_type = types.back();
  auto trackers = keep_tracker_urls(parse_tracker_list(decode_tracker_body(*body, content_type)));
  if (trackers.empty()) co_return util::failure("empty list", util::FailureKind::network);
  const auto now = chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now());
  co_return CachedTrackers{format_fetched_at(now), std::move(trackers)};
}

namespace {

util::Failure tracker_fetch_failed(const util::Failure& fetch) {
  return util::failure(i18n::translate_message("backend.aria2.commands.tracker_fetch_failed", {{"e", fetch.text}}),
                       fetch.kind);
}

}  // namespace

boost::asio::awaitable<util::Result<std::vector<std::string>>> obtain_trackers(runtime::AppHandle app) {
  if (auto fresh = keep_fresh_tracker_cache(load_cached_trackers())) co_return std::move(fresh->trackers);
  auto fetched = co_await fetch_tracker_list(app);
  if (fetched) {
    save_cached_trackers(*fetched);
    co_return std::move(fetched->trackers);
  }
  if (auto any = load_cached_trackers()) co_return std::move(any->trackers);
  co_return tracker_fetch_failed(fetched.failure());
}

boost::asio::awaitable<util::Result<TrackerListResponse>> aria2_tracker_list(runtime::AppHandle app, bool refresh) {
  if (!refresh)
    if (auto fresh = keep_fresh_tracker_cache(load_cached_trackers()))
      co_return TrackerListResponse{fresh->trackers, fresh->fetched_at, true};
  auto fetched = co_await fetch_tracker_list(app);
  if (fetched) {
    save_cached_trackers(*fetched);
    co_return TrackerListResponse{fetched->trackers, fetched->fetched_at, false};
  }
  if (auto any = load_cached_trackers()) co_return TrackerListResponse{any->trackers, any->fetched_at, true};
  co_return tracker_fetch_failed(fetched.failure());
}

}  // namespace tessary::aria2
