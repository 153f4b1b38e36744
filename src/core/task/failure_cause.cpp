#include "core/task/failure_cause.hpp"

#include <algorithm>

#include "base/util/text.hpp"

namespace tessary::task {

namespace {

// Lines longer than this are judged by their beginning.
constexpr std::size_t kJudgedBytes = 2048;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_char(char c) { return is_letter(c) || util::is_ascii_digit(c) || c == '_' || c == '.'; }

std::string strip_colour_codes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < line.size() && !(line[end] >= '@' && line[end] <= '~')) ++end;
      i = end;
      continue;
    }
    out += line[i];
  }
  return out;
}

bool contains_any(std::string_view lower, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != lower.npos; });
}

// "ValueError: ...", "System.Net.Http.HttpRequestException: ...": a traceback's last line.
bool is_exception_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == line.npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), is_word_char) || !is_letter(name.front())) return false;
  return name.ends_with("Error") || name.ends_with("Exception");
}

// An error statement: its words at the start of the line, or a log line's level in brackets
// after its time ("12/17 19:43:11 [ERROR] ...").
bool is_error_statement(std::string_view line, std::string_view lower) {
  for (std::string_view head : {"error:", "error ", "fatal:", "fatal ", "exception:", "-> "})
    if (lower.starts_with(head)) return true;
  return contains_any(lower, {"[error]", "[fatal]"}) || is_exception_line(line);
}

bool is_advice(std::string_view lower) {
  return contains_any(lower, {"please report", "see the log", "'-l' option", "--help", "for more information",
                              "for details", "confirm you are on the latest version"});
}

bool names_a_failure(std::string_view lower) {
  return contains_any(lower,
                      {"error",     "fail",   "cannot",  "can't",   "could not", "couldn't", "unable",      "not found",
                       "no such",   "denied", "refused", "invalid", "timed out", "timeout",  "unsupported", "unknown",
                       "exception", "错误",   "失败",    "异常",    "无法",      "不存在"});
}

// A verdict without a cause: a few words, all of them about failing ("Conversion failed!").
bool is_bare_verdict(std::string_view lower) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : lower) {
    const bool letter = is_letter(c) || static_cast<unsigned char>(c) >= 0x80;
    if (letter && !in_word) ++words;
    in_word = letter;
  }
  return words <= 3;
}

// Removes "[AbstractCommand.cc:856] " style source positions and "errorCode=1 " tokens.
std::string drop_source_positions(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '[') {
      const std::size_t close = line.find(']', i);
      if (close != line.npos) {
        const std::string_view inside = line.substr(i + 1, close - i - 1);
        const std::size_t colon = inside.rfind(':');
        const std::size_t dot = inside.find('.');
        const bool position = colon != inside.npos && dot != inside.npos && dot < colon && colon + 1 < inside.size() &&
                              std::all_of(inside.begin() + colon + 1, inside.end(), util::is_ascii_digit) &&
                              std::all_of(inside.begin(), inside.begin() + colon, is_word_char);
        if (position) {
          i = close + 1;
          while (i < line.size() && line[i] == ' ') ++i;
          continue;
        }
      }
    }
    if (line.substr(i).starts_with("errorCode=") && (i == 0 || line[i - 1] == ' ')) {
      std::size_t end = i + 10;
      while (end < line.size() && util::is_ascii_digit(line[end])) ++end;
      if (end > i + 10 && (end == line.size() || line[end] == ' ')) {
        i = end;
        while (i < line.size() && line[i] == ' ') ++i;
        continue;
      }
    }
    out += line[i++];
  }
  return out;
}

// Cuts "; please report this issue on ..." (and ". Please report ...") off the end.
std::string_view drop_report_request(std::string_view line) {
  for (std::size_t at = line.find("lease report"); at != line.npos; at = line.find("lease report", at + 1)) {
    if (at < 3 || (line[at - 1] != 'p' && line[at - 1] != 'P') || line[at - 2] != ' ') continue;
    const char mark = line[at - 3];
    if (mark == ';') return line.substr(0, at - 3);
    if (mark == '.') return line.substr(0, at - 2);
  }
  return line;
}

// At most `limit` bytes of valid UTF-8, cut before a character that would not fit.
std::string cut_to(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

}  // namespace

int cause_tier(LogStream stream, std::string_view line) {
  if (line.size() > kJudgedBytes) line = line.substr(0, kJudgedBytes);
  const std::string plain = strip_colour_codes(line);
  const std::string_view trimmed = util::trim_ascii(drop_report_request(plain));
  if (trimmed.empty()) return -1;
  const std::string lower = util::ascii_lower(trimmed);
  const bool advice = is_advice(lower);
  if (!advice && is_error_statement(trimmed, lower)) return 3;
  const bool failure = names_a_failure(lower);
  if (!advice && failure && !is_bare_verdict(lower)) return 2;
  if (stream != LogStream::stdout_ || advice || failure) return 1;
  return 0;
}

std::string clean_cause_line(std::string_view line) {
  std::string text = drop_source_positions(drop_report_request(strip_colour_codes(line)));
  std::string_view trimmed = util::trim_ascii(text);
  if (trimmed.starts_with("-> ")) trimmed = util::trim_ascii(trimmed.substr(3));
  return cut_to(std::string(trimmed), kMaxCauseBytes);
}

void FailureWitness::see(LogStream stream, std::string_view line) {
  if (stream == LogStream::system) return;
  Line& slot = lines_[seen_ % kWitnessedLines];
  slot.stream = stream;
  slot.text.assign(line.substr(0, std::min(line.size(), kJudgedBytes)));
  ++seen_;
}

std::optional<std::string> FailureWitness::cause() const {
  if (engine_) return cut_to(*engine_, kMaxCauseBytes);
  const Line* best = nullptr;
  int best_tier = -1;
  const std::size_t kept = std::min(seen_, kWitnessedLines);
  for (std::size_t k = seen_ - kept; k < seen_; ++k) {  // oldest first: a later line of a tier wins
    const Line& line = lines_[k % kWitnessedLines];
    const int tier = cause_tier(line.stream, line.text);
    if (tier >= 0 && tier >= best_tier) {
      best_tier = tier;
      best = &line;
    }
  }
  if (!best) return std::nullopt;
  std::string cleaned = clean_cause_line(best->text);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace tessary::task
