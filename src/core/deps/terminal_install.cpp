#include "core/deps/terminal_install.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/deps/install_hints.hpp"
#include "core/deps/mirror_install.hpp"
#include "core/deps/python.hpp"
#include "core/deps/resolution.hpp"
#include "core/deps/search_path.hpp"
#include "core/deps/text.hpp"
#include "core/i18n/messages.hpp"
#include "platform/terminal.hpp"

namespace tessary::deps {

namespace fs = std::filesystem;

namespace {

// Decodes one scalar value of valid UTF-8 at `i`, advancing it.
char32_t next_scalar(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

bool is_single_quote(char32_t c) { return c == U'\'' || (c >= U'\u2018' && c <= U'\u201B'); }

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

std::string powershell_quote(std::string_view text) {
  std::string valid = lossy_utf8(text);
  std::string out = "'";
  size_t i = 0;
  while (i < valid.size()) {
    size_t start = i;
    char32_t c = next_scalar(valid, i);
    std::string_view piece(valid.data() + start, i - start);
    out += piece;
    if (is_single_quote(c)) out += piece;
  }
  out += '\'';
  return out;
}

std::string powershell_quote_path(const fs::path& path) { return powershell_quote(path_text(path)); }

std::string musicdl_install_script(const MusicdlScriptInputs& in) {
  std::vector<std::string> lines = {"& {", "$ErrorActionPreference = 'Stop'"};
  if (in.python) {
    lines.push_back("$python = " + powershell_quote_path(*in.python));
  } else {
    lines.insert(lines.end(),
                 {"winget install --id Python.Python.3.13 -e --scope user --accept-package-agreements "
                  "--accept-source-agreements",
                  "$env:PATH = [Environment]::GetEnvironmentVariable('PATH', 'Machine') + ';' + "
                  "[Environment]::GetEnvironmentVariable('PATH', 'User') + ';' + $env:PATH",
                  "if (Get-Command py -ErrorAction SilentlyContinue) {",
                  "$python = & py -3.13 -c 'import sys; print(sys.executable)'", "} else {",
                  "$python = Join-Path $env:LOCALAPPDATA 'Programs\\Python\\Python313\\python.exe'", "}",
                  "if (!$python -or !(Test-Path -LiteralPath $python)) { throw 'Python 3.13 was not found. Reopen "
                  "the app after installing Python.' }"});
  }
  if (in.pipx) {
    lines.push_back("$pipx = " + powershell_quote_path(*in.pipx));
    lines.push_back("$prefix = @()");
  } else {
    lines.insert(lines.end(),
                 {"$pipx = $python", "$prefix = @('-m', 'pipx')", "& $python -m pip install --user --upgrade pipx",
                  "if ($LASTEXITCODE -ne 0) { throw 'Unable to install pipx' }"});
  }
  std::string install;
  std::string arguments = "install musicdl";
  if (in.environment) {
    install += "$env:PIPX_HOME = " + powershell_quote_path(in.environment->parent_path().parent_path()) + "\n";
    if (in.resolved) {
      fs::path folder = in.resolved->parent_path();
      if (!folder.empty() && !lies_inside(folder, *in.environment))
        install += "$env:PIPX_BIN_DIR = " + powershell_quote_path(folder) + "\n";
    }
    arguments = "reinstall " + powershell_quote_path(in.environment->filename());
  }
  install += "& $pipx @prefix " + arguments + " --python $python";
  lines.push_back(std::move(install));
  lines.insert(lines.end(),
               {"if ($LASTEXITCODE -ne 0) { throw 'musicdl installation failed' }", "& $pipx @prefix ensurepath",
                "if ($LASTEXITCODE -ne 0) { throw 'Unable to update PATH' }", "}"});
  return join_lines(lines);
}

std::string terminal_wrapper_script(std::string_view command) {
  return join_lines(
      std::vector<std::string>{"$ErrorActionPreference = 'Stop'", "try {", std::string(command),
                               "if ($LASTEXITCODE -ne 0) { throw \"Exit code: $LASTEXITCODE\" }",
                               "} catch { Write-Host $_ -ForegroundColor Red }",
                               "Read-Host " + powershell_quote(i18n::translate_message("backend.deps.installDone"))});
}

std::string powershell_encoded_command(std::string_view script) {
  std::string valid = lossy_utf8(script);
  std::string utf16;
  auto unit = [&](char16_t u) {
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>(u >> 8);
  };
  size_t i = 0;
  while (i < valid.size()) {
    char32_t c = next_scalar(valid, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (c >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  std::string out(4 * ((utf16.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(utf16.data()), static_cast<int>(utf16.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

util::Result<platform::DetachedProcess> open_install_terminal(const runtime::AppHandle& app, std::string_view command) {
  std::string encoded = powershell_encoded_command(terminal_wrapper_script(command));
  try {
    return platform::open_powershell_terminal(app->runtime().get_executor(), encoded, tool_search_path());
  } catch (const std::exception& e) {
    return util::failure(i18n::translate_message("backend.deps.terminalOpenFailed", {{"error", e.what()}}),
                         util::FailureKind::os);
  }
}

boost::asio::awaitable<void> report_terminal_install(platform::DetachedProcess process, std::weak_ptr<runtime::App> app,
                                                     ToolName tool) {
  try {
    co_await process.wait();
  } catch (const std::exception&) {
    co_return;
  }
  auto handle = app.lock();
  if (!handle) co_return;
  try {
    handle->emit(kInstallFinishedEvent, json::to_json(tool));
  } catch (const std::exception&) {
  }
}

boost::asio::awaitable<util::Result<>> dependency_install(runtime::AppHandle app, ToolName tool) {
  auto resolved = resolve_tool(tool);
  std::optional<fs::path> resolved_path;
  if (resolved) resolved_path = resolved->path;
  bool health_check_failed = false;
  if (tool == ToolName::musicdl && resolved_path)
    health_check_failed = !(co_await musicdl_health_check(*resolved_path)).ok();
  auto command = co_await install_hints(tool, resolved_path, health_check_failed);
  if (!command) co_return util::failure(i18n::translate_message("backend.deps.installNotSupported"));
  auto opened = open_install_terminal(app, *command);
  if (!opened) co_return std::move(opened).failure();
  boost::asio::co_spawn(app->runtime(),
                        report_terminal_install(*std::move(opened), std::weak_ptr<runtime::App>(app), tool),
                        boost::asio::detached);
  co_return util::Result<>();
}

}  // namespace tessary::deps
