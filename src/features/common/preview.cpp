/*
 * Builds a printable command line and quotes its arguments for a POSIX shell. The result also
 * carries the unmasked argv, so it must be handled as secret.
 */
#include "features/common/preview.hpp"

#include "core/redaction/redaction.hpp"

namespace tessary::features {

namespace {
bool safe(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '.':
    case '/':
    case ':':
    case '@':
    case '%':
    case '+':
    case '=':
    case ',':
    case '-':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string shell_quote(std::string_view arg) {
  // An empty argument needs quotes, or it would vanish from the line.
  bool plain = !arg.empty();
  for (char c : arg)
    if (!safe(c)) {  // any byte outside the safe set, non-ASCII included
      plain = false;
      break;
    }
  if (plain) return std::string(arg);
  std::string out = "'";
  for (char c : arg) {
    // A quote cannot stand inside single quotes, so the text is closed, an escaped quote added and
    // the text reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

CommandPreview command_preview(const AdapterOutput& out) {
  CommandPreview p;
  p.display = out.tool_name;
  p.argv_redacted.reserve(out.argv_redacted.size());
  // Redaction comes before quoting, so it sees the plain argument.
  for (const auto& a : out.argv_redacted) p.argv_redacted.push_back(redaction::redact_text(a));
  for (const auto& a : p.argv_redacted) {
    p.display += ' ';
    p.display += shell_quote(a);
  }
  p.argv = out.argv;
  return p;
}

}  // namespace tessary::features
