#include "features/aria2/redact.hpp"

#include <optional>

#include "core/redaction/json.hpp"
#include "core/redaction/redaction.hpp"
#include "features/aria2/adapter.hpp"
#include "features/aria2/intent.hpp"

namespace tessary::aria2 {

namespace {

std::optional<std::string_view> find_secret_option(std::string_view name) {
  for (auto option : SECRET_ARIA2_OPTIONS)
    if (option == name) return option;
  if (name.size() >= 5 && name.substr(0, 2) == "--")
    for (auto option : SECRET_ARIA2_OPTIONS)
      if (option.size() >= name.size() && option.substr(0, name.size()) == name) return option;
  return std::nullopt;
}

std::string strip_proxy_decoration(std::string text) {
  constexpr std::string_view scheme = "http://";
  while (text.compare(0, scheme.size(), scheme) == 0) text.erase(0, scheme.size());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

namespace {
bool is_proxy_option(std::string_view option) {
  return option == "--all-proxy" || option == "--http-proxy" || option == "--https-proxy" || option == "--ftp-proxy";
}
}  // namespace

std::string redact_aria2_value(std::string_view option, std::string_view value) {
  if (option == "--header") {
    std::string joined;
    bool first = true;
    for (std::string_view line : split_lines(value)) {
      if (!first) joined += '\n';
      first = false;
      joined += line;
    }
    return redaction::redact_header_lines(joined);
  }
  if (option == "--referer" || option.empty()) return redaction::redact_text(value);
  if (is_proxy_option(option)) {
    if (value.find("://") != std::string_view::npos || value.find('@') == std::string_view::npos)
      return redaction::redact_text(value);
    return strip_proxy_decoration(redaction::redact_urls("http://" + std::string(value)));
  }
  return std::string(redaction::mask);
}

std::vector<SecretArgument> find_secret_aria2_args(const std::vector<std::string>& args) {
  std::vector<SecretArgument> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t eq = arg.find('=');
    auto found = find_secret_option(std::string_view(arg).substr(0, eq));
    if (!found) continue;
    if (eq != std::string::npos) {
      out.push_back({i, std::nullopt, *found});
    } else {
      out.push_back({i, i + 1 < args.size() ? std::optional<std::size_t>(i + 1) : std::nullopt, *found});
      ++i;  // the next argument is the value, whatever it looks like
    }
  }
  return out;
}

std::vector<std::string> redact_aria2_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  std::optional<std::string_view> pending;
  for (const auto& arg : args) {
    if (pending) {
      out.push_back(redact_aria2_value(*pending, arg));
      pending.reset();
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, eq);
    auto found = find_secret_option(name);
    if (found && eq != std::string::npos) {
      out.push_back(std::string(name) + "=" + redact_aria2_value(*found, std::string_view(arg).substr(eq + 1)));
    } else if (found) {
      out.push_back(arg);
      pending = found;
    } else {
      out.push_back(redaction::redact_text(arg));
    }
  }
  return out;
}

TaskIntent sanitize_aria2_form(const TaskIntent& intent) {
  if (const auto* manual = std::get_if<TaskIntent::Manual>(&intent.value))
    return TaskIntent::manual(redact_aria2_args(manual->argv));
  json::Value form = std::get<json::Value>(intent.value);
  auto mask_member = [](json::Value& v, std::string_view option) {
    if (v.is_string()) v = json::Value(redact_aria2_value(option, v.as_string()));
  };
  if (form.is_object()) {
    for (auto& member : form.as_object())
      for (const auto& row : ARIA2_OPTION_TABLE)
        if (row.secret && member.key == row.key) mask_member(member.value, row.option);
  } else if (form.is_array()) {
    auto& entries = form.as_array();
    for (size_t i = 0; i < ARIA2_OPTION_TABLE.size() && i < entries.size(); ++i)
      if (ARIA2_OPTION_TABLE[i].secret) mask_member(entries[i], ARIA2_OPTION_TABLE[i].option);
  }
  // Members of any depth, the form's own or not (any other form is refused, never stored).
  if (form.is_object() || form.is_array()) redaction::redact_json(form);
  return TaskIntent::form(std::move(form));
}

}  // namespace tessary::aria2
