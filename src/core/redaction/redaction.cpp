#include "core/redaction/redaction.hpp"

#include <algorithm>

#include "core/process/decode.hpp"
#include "core/redaction/url.hpp"

namespace tessary::redaction {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Byte length of the white-space character (Unicode White_Space) at pos, or 0.
std::size_t whitespace_length(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 < 0xC2 || pos + 1 >= s.size()) return 0;
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    if (pos + 2 >= s.size()) return 0;
    const auto b2 = static_cast<unsigned char>(s[pos + 2]);
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    if (b0 == 0xE2 && b1 == 0x80)
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    if (b0 == 0xE2 && b1 == 0x81) return b2 == 0x9F ? 3 : 0;
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    return 0;
}

bool is_delimiter(std::string_view s, std::size_t pos) {
    const char c = s[pos];
    return c == '#' || c == '&' || c == ';' || whitespace_length(s, pos) != 0;
}

// First position >= from where `needle` (lower case) occurs, ignoring the case of ASCII letters.
std::size_t find_ignoring_case(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

std::string strip_control_sequences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && !is_ascii_letter(text[j])) ++j;
            i = j < text.size() ? j + 1 : text.size();
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

bool value_runs_to_end(std::string_view key) {
    return key == "authorization" || key == "proxy-authorization" || key == "cookies" || key == "cookie";
}

void mask_key_values(std::string& t, std::string_view key) {
    std::string lowered(key);
    for (char& c : lowered) c = ascii_lower(c);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t k = find_ignoring_case(t, lowered, pos);
        if (k == std::string::npos) return;
        std::size_t p = k + lowered.size();
        for (;;) {
            if (p < t.size() && (t[p] == '"' || t[p] == '\'')) ++p;
            else if (const std::size_t w = whitespace_length(t, p)) p += w;
            else break;
        }
        if (p >= t.size() || (t[p] != '=' && t[p] != ':')) {
            pos = k + lowered.size();
            continue;
        }
        std::size_t start = p + 1;
        while (const std::size_t w = whitespace_length(t, start)) start += w;
        char quote = 0;
        if (start < t.size() && (t[start] == '"' || t[start] == '\'')) quote = t[start++];
        std::size_t end;
        if (!quote && value_runs_to_end(lowered)) {
            end = t.size();
        } else if (start >= t.size()) {
            end = t.size();
        } else if (quote) {
            end = t.find(quote, start);
            if (end == std::string::npos) end = t.size();
        } else {
            end = start;
            while (end < t.size() && !is_delimiter(t, end)) ++end;
        }
        t.replace(start, end - start, mask);
        pos = start + mask.size();
    }
}

bool is_scheme_char(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool ends_authority(std::string_view s, std::size_t pos) {
    const char c = s[pos];
    return c == '/' || c == '\\' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || whitespace_length(s, pos) != 0;
}

}  // namespace

std::string mask_url_passwords(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t search = 0;
    for (;;) {
        const std::size_t sep = text.find("://", search);
        if (sep == std::string_view::npos) break;
        search = sep + 3;
        if (sep == 0 || !is_scheme_char(text[sep - 1])) continue;
        const std::size_t begin = sep + 3;
        std::size_t end = begin;
        while (end < text.size() && !ends_authority(text, end)) ++end;
        const std::string_view authority = text.substr(begin, end - begin);
        const std::size_t at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        const std::size_t colon = authority.substr(0, at).find(':');
        if (colon == std::string_view::npos) continue;
        const std::size_t pw_begin = begin + colon + 1, pw_end = begin + at;
        search = pw_end;
        if (pw_end == pw_begin || text.substr(pw_begin, pw_end - pw_begin) == mask) continue;
        out.append(text.substr(copied, pw_begin - copied));
        out.append(mask);
        copied = pw_end;
    }
    out.append(text.substr(copied));
    return out;
}

std::string redact_secrets(std::string_view text) {
    std::string t = strip_control_sequences(text);
    for (const auto key : SECRET_KEYS) mask_key_values(t, key);
    return mask_url_passwords(t);
}

std::pair<std::string, std::string> mask_query_pair(std::pair<std::string, std::string> pair,
                                                    bool is_magnet, bool nested, bool& changed) {
    std::string normalized = pair.first;
    for (char& c : normalized) c = c == '-' ? '_' : ascii_lower(c);
    std::string value;
    if (normalized == "tr" && is_magnet && !nested) {
        value = redact_one_url(pair.second, true);
    } else if (std::find(QUERY_SECRET_NAMES.begin(), QUERY_SECRET_NAMES.end(), normalized) !=
               QUERY_SECRET_NAMES.end()) {
        value = mask;
    } else {
        return pair;
    }
    if (value != pair.second) changed = true;
    pair.second = std::move(value);
    return pair;
}

std::string redact_one_url(std::string_view text, bool nested) {
    auto url = parse_url(text);
    if (!url) return std::string(text);
    bool changed = false;
    if (!url->username.empty() || !url->password.empty()) {
        set_url_username(*url, mask);
        set_url_password(*url, "");
        changed = true;
    }
    const bool is_magnet = url->scheme == "magnet";
    FormPairs pairs = parse_form_urlencoded(url->query.value_or(""));
    bool query_changed = false;
    for (auto& pair : pairs) pair = mask_query_pair(std::move(pair), is_magnet, nested, query_changed);
    if (query_changed) {
        url->query = serialize_form_urlencoded(pairs);
        changed = true;
    }
    return changed ? url->serialize() : std::string(text);
}

std::string redact_urls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = std::string_view::npos;
        for (const auto prefix : URL_PREFIXES)
            start = std::min(start, find_ignoring_case(text, prefix, pos));
        if (start == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, start - pos));
        std::size_t end = start;
        while (end < text.size()) {
            const char c = text[end];
            if (c == '"' || c == '\'' || c == ',' || c == '<' || c == '>' || whitespace_length(text, end) != 0)
                break;
            ++end;
        }
        out.append(redact_one_url(text.substr(start, end - start), false));
        pos = end;
    }
    return out;
}

std::string redact_for_export(std::string_view text, std::optional<std::string_view> home) {
    std::string s = redact_urls(redact_secrets(text));
    if (!home || home->empty()) return s;
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t k = s.find(*home, pos);
        if (k == std::string::npos) break;
        out.append(s, pos, k - pos);
        out.append(home_placeholder);
        pos = k + home->size();
    }
    out.append(s, pos, std::string::npos);
    return out;
}

std::optional<std::string> export_home_folder(const char* home_value) {
    if (home_value == nullptr) return std::nullopt;
    std::string home(home_value);
    if (!process::is_valid_utf8(home)) return std::nullopt;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty() || home == "/") return std::nullopt;
    return home;
}

}  // namespace tessary::redaction
