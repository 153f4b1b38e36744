#pragma once

// Masking secrets in tool output, command lines, titles, stored intents and diagnostics.
// Best-effort: only the forms recognised here are masked. All functions are pure and safe to call
// from any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::redaction {

inline constexpr std::string_view mask = "***";
inline constexpr std::string_view home_placeholder = "$HOME";

// Keys whose values redact_secrets masks wherever they end a word written as key, "=" or ":",
// value (the key may close a longer word: "csrftoken=" is found by "token").
inline constexpr std::array<std::string_view, 14> SECRET_KEYS = {
    "SESSDATA", "bili_jct", "access_token", "refresh_token", "authorization", "proxy-authorization",
    "password", "passwd",   "passkey",      "api_key",       "api-key",       "cookies",
    "cookie",   "token"};

// Query parameter names (lower case, "-" as "_") whose values redact_urls masks; is_secret_name
// adds the names that hold a secret word.
inline constexpr std::array<std::string_view, 14> QUERY_SECRET_NAMES = {
    "token",   "passwd",   "apikey",   "secret",   "cookie",       "passkey",       "authkey",
    "api_key", "password", "sessdata", "bili_jct", "access_token", "refresh_token", "authorization"};

// True when a parameter, header, field or option name names a secret. The name is read as parts
// (runs of letters and of digits, split also at a lower-case letter followed by an upper-case one,
// "apiKey"), case ignored; it is secret when
// - its parts joined hold one of SECRET_KEYS or another stem no ordinary word holds: secret,
//   passw(ord), passphrase, passcode, pwd, credential, signature, session, sessid, apikey, authkey,
//   privatekey, bearer, oauth, verifier, ticket, jwt, csrf, xsrf, hmac, hdnts;
// - or a part is a short secret word (key, keys, sig, sign, auth, pass, pin, otp, sid, cred, creds,
//   pw, hdnea), ends in key, sig, auth, pass, pin, otp or sid ("streamkey", "upsig", "totp"), or
//   begins with auth ("authcode"), unless the part is an ordinary word that only holds such a
//   word ("keyword", "monkey", "author", "bypass", "spin").
// Every name of QUERY_SECRET_NAMES is secret.
bool is_secret_name(std::string_view name);

// The rule for a parameter of an address (query, fragment, path parameter): is_secret_name, or a
// part that is or ends in "code" (an authorization or verification code), unless it names a
// kind of code that is no secret ("lang_code", "countryCode", "barcode", "zipcode").
bool is_secret_address_name(std::string_view name);

// True when a name ends in a word that names where something lies ("cookiesFile", "keyPath",
// "outputDirectory"): its value is a location, not the secret itself.
bool names_a_location(std::string_view name);

// Removes terminal control sequences (escape, "[", up to the first ASCII letter), masks the
// tokens of known shapes (mask_token_shapes), and masks, in one scan of the text:
// - the value after every secret key written as key, optional quotes and blanks, "=" or ":",
//   value, the key being the word (letters, digits, "_", "-", ".") before them and secret by
//   is_secret_name; a quoted value ends at its closing quote, an unquoted one at a blank, "#", "&"
//   or ";", or at the end of the text for the keys ending in cookie, cookies or authorization;
// - the user information of every URL written as "scheme://userinfo@host" or, at the start of a
//   word, "//userinfo@host", as "***" (user information already written "***" or "***:***"
//   stays), also when its password holds an unencoded "/", "?" or "#" (but no "=", ":" or "//").
std::string redact_secrets(std::string_view text);

// Masks in every URL ("scheme://..." of any scheme, "magnet:", "data:", and scheme-relative
// "//host/..." as tools read it): the user information (also with "/", "?" or "#" in the
// password); the values of query, fragment and path pairs whose names are secret
// (is_secret_address_name), also where the pairs are percent-encoded once or twice, as a whole
// query, in a path segment or in a query value; the segment after a "token", "key", "secret" or
// "password" segment, long segments after "hooks", a bot's "<id>:<token>", an RTMP stream key,
// tracker passkeys, tokens of known shapes; the content of a "data:" address that holds a
// secret; and so the URLs inside them (a query value that holds one), also percent-encoded as a
// whole ("http%3A%2F%2Fu%3Ap%40h"). Also the user information written without a scheme before a
// host and port ("user:password@host:3128", as proxies are set). Every other byte, and every URL
// without anything to mask, stays as it was. docs/redaction.md states the rule with examples.
std::string redact_urls(std::string_view text);

// redact_urls(redact_secrets(text)): what every stored or shown text goes through.
std::string redact_text(std::string_view text);

// redact_text, then every occurrence of the home folder (when given and not empty) replaced by
// "$HOME".
std::string redact_for_export(std::string_view text, std::optional<std::string_view> home);

// One URL: "***" as user name and no password (unless it holds "***" and no other password
// already), secret query values and path parameters masked, passkey segments (16 or more letters
// and digits) of a path with an "announce" or "scrape" segment masked, the URLs held by its query
// values (a magnet's trackers, "?next=...") masked in turn unless `nested`. Unparsable or
// unchanged input comes back as is.
std::string redact_one_url(std::string_view url, bool nested);

// One decoded query pair: a secret name's value masked, else (unless `nested`) the URLs in the
// value; sets `changed` when the value was replaced.
std::pair<std::string, std::string> mask_query_pair(std::pair<std::string, std::string> pair, bool nested,
                                                    bool& changed);

// Whether a request header is one whose value holds no credential by its nature (Accept,
// Accept-Language, Range, Origin, Referer, User-Agent and the like): its value only goes through
// redact_text. Letter case is ignored.
bool is_harmless_header(std::string_view name);

// One header written as "Name: value" (or "Name:value", or with a full-width colon): the whole
// value becomes "***" unless the name is a harmless header, whose value goes through redact_text;
// a line without a colon goes through redact_text.
std::string redact_header_line(std::string_view line);

// Header lines separated by line feeds (a carriage return before one is kept with it), each
// through redact_header_line; a line that begins with a blank or a tab continues the header
// before it (an obsolete folded line) and is masked with it.
std::string redact_header_lines(std::string_view text);

// A proxy address: with a scheme, redact_text; written "user:password@host:port" without one,
// everything before the last "@" becomes "***".
std::string redact_proxy(std::string_view value);

// The parts of a secret that a tool may print alone (the secret itself not included): the
// credential after an authorization scheme word ("Bearer S"; the user and password inside a
// "Basic" one), the value of a "Name: value" header line, every value of the "name=value" pairs
// it holds (a cookie list; the attributes path, domain, expires and the like excepted), and the
// user and password of every address in it, also of "user:password@host" without a scheme. Each
// part is taken apart again in the same way.
std::vector<std::string> secret_parts(std::string_view value);

// The texts an argument list holds that its masked copy hides: for each argument that differs
// from its masked copy, the pieces the masks stand for (or the whole argument when the two do
// not line up), and their secret_parts. Pieces shorter than `min_length` bytes are left out.
std::vector<std::string> hidden_values(const std::vector<std::string>& argv, const std::vector<std::string>& masked,
                                       std::size_t min_length = 4);

// What a proxy setting hides: its user information as redact_proxy masks it, and the parts of it.
std::vector<std::string> proxy_hidden_values(std::string_view proxy, std::size_t min_length = 4);

// Each value with the other forms a tool may echo it in: percent-decoded, percent-encoded as a
// whole (as encodeURIComponent does, keeping only RFC 3986's unreserved characters, as form data,
// as Python's quote() does with its "/" kept, every byte, and encoded twice), in upper- and
// lower-case hex digits, JSON-escaped (also with "\/" and with "\uXXXX"), in base64 and base64url
// (also the run of characters it gives inside a longer encoded text), in hex, with HTML entities,
// with backslash escapes, and the password alone of a "user:password" pair. Forms shorter than
// `min_length` bytes are left out; no form is repeated.
std::vector<std::string> secret_forms(const std::vector<std::string>& values, std::size_t min_length = 4);

// Every occurrence of each of `values` replaced by "***" (longer values first).
std::string mask_values(std::string_view text, const std::vector<std::string>& values);

// One log line of a task: terminal control sequences removed, its hidden values masked
// (mask_values), then redact_text.
std::string redact_log_line(std::string_view line, const std::vector<std::string>& hidden);

// A line that arrives in parts (a line over the reader's bound is handed out in pieces): each part
// is masked as redact_log_line does, and a secret that the cut leaves open (a value running to the
// end of a part, or a part ending in the beginning of a hidden value) is masked on in the parts
// after it. One per output stream.
class SplitLineMasker {
 public:
  // `continues`: the line goes on in the next part.
  std::string mask(std::string_view part, bool continues, const std::vector<std::string>& hidden);

 private:
  bool open_ = false;               // a value runs on into the next part
  std::vector<std::string> rests_;  // the ends of hidden values cut at the end of the last part
};

// The home folder for redact_for_export from the value of HOME (or USERPROFILE): nothing when
// unset, empty, "/" or not valid UTF-8; trailing slashes are dropped.
std::optional<std::string> export_home_folder(const char* home_value);

}  // namespace tessary::redaction
