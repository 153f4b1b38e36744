#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/i18n/message_table.hpp"
#include "core/i18n/messages.hpp"

namespace tessary::i18n {
namespace {

constexpr std::size_t message_count = 245;

std::vector<std::string> placeholder_names(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t pos = text.find("%{"); pos != std::string_view::npos; pos = text.find("%{", pos)) {
    const auto end = text.find('}', pos + 2);
    if (end == std::string_view::npos) break;
    names.emplace_back(text.substr(pos + 2, end - pos - 2));
    pos = end + 1;
  }
  return names;
}

std::string area_of(std::string_view key) {
  // "backend.<area>[.<part>].<name>" -> "<area>[.<part>]"
  const auto rest = key.substr(std::string_view("backend.").size());
  return std::string(rest.substr(0, rest.rfind('.')));
}

TEST(MessageTable, RowsAreSortedUniqueAndUnderBackend) {
  const auto rows = message_rows();
  ASSERT_EQ(rows.size(), message_count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].key.starts_with("backend.")) << rows[i].key;
    EXPECT_FALSE(rows[i].en.empty()) << rows[i].key;
    EXPECT_FALSE(rows[i].zh_cn.empty()) << rows[i].key;
    if (i > 0) {
      EXPECT_LT(rows[i - 1].key, rows[i].key) << "not sorted or repeated";
    }
  }
}

TEST(MessageTable, KeysPerArea) {
  const std::map<std::string, std::size_t> expected{
      {"task", 14},
      {"net", 7},
      {"os", 8},
      {"task.diagnostics", 10},
      {"settings", 1},
      {"update", 9},
      {"deps", 22},
      {"media.adapter", 7},
      {"media.commands", 5},
      {"media.inspect", 28},
      {"media.operation", 8},
      {"media.query", 16},
      {"network.adapter", 14},
      {"network.commands", 5},
      {"bilibili.adapter", 12},
      {"bilibili.commands", 1},
      {"bilibili.login", 26},
      {"aria2.adapter", 9},
      {"aria2.commands", 4},
      {"aria2.progress", 3},
      {"music", 36},
  };
  std::map<std::string, std::size_t> counted;
  for (const auto& row : message_rows()) ++counted[area_of(row.key)];
  EXPECT_EQ(counted, expected);
}

TEST(MessageTable, BuiltTableHoldsEveryKeyInBothLocales) {
  const MessageTable table = build_message_table();
  EXPECT_EQ(table.key_count("en"), message_count);
  EXPECT_EQ(table.key_count("zh-CN"), message_count);
  EXPECT_EQ(table.key_count("zh"), 0u);
  for (const auto& row : message_rows()) {
    EXPECT_EQ(table.find("en", row.key), row.en) << row.key;
    EXPECT_EQ(table.find("zh-CN", row.key), row.zh_cn) << row.key;
    // the shared table is the same content
    EXPECT_EQ(try_translate("en", row.key), row.en) << row.key;
    EXPECT_EQ(try_translate("zh-CN", row.key), row.zh_cn) << row.key;
  }
}

// FNV-1a over key, English and Chinese text of every row in key order, each ended by a NUL byte.
// Computed independently from the source tables; catches any changed byte.
TEST(MessageTable, ContentFingerprint) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto feed = [&](std::string_view text) {
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    hash = (hash ^ 0u) * 0x100000001b3ull;
  };
  for (const auto& row : message_rows()) {
    feed(row.key);
    feed(row.en);
    feed(row.zh_cn);
  }
  EXPECT_EQ(hash, 0x418bc449b365317bull);
}

TEST(MessageTable, NearMissesAreNotFound) {
  const auto& table = message_table();
  for (std::string_view key : {"backend.task.Preparing", "backend.task.preparing ", " backend.task.preparing",
                               "Backend.task.preparing", "backend.task", "backend.settings.invalidOutputDirectory"}) {
    EXPECT_EQ(table.find("en", key), std::nullopt) << key;
  }
  for (std::string_view locale : {"zh-cn", "en-US", "EN", "zh", ""}) {
    EXPECT_EQ(table.find(locale, "backend.task.preparing"), std::nullopt) << locale;
  }
}

TEST(MessageTable, PlaceholdersAgreeBetweenLanguages) {
  for (const auto& row : message_rows()) {
    EXPECT_EQ(placeholder_names(row.en), placeholder_names(row.zh_cn)) << row.key;
    for (const auto text : {row.en, row.zh_cn}) {
      // every '%' begins a complete placeholder; no tab, carriage return or backslash
      std::size_t percents = 0;
      for (const char c : text) percents += c == '%';
      EXPECT_EQ(percents, placeholder_names(text).size()) << row.key;
      EXPECT_EQ(text.find_first_of("\t\r\\"), std::string_view::npos) << row.key;
    }
  }
}

// The placeholder names the raising code supplies, in the order of the texts.
TEST(MessageTable, PlaceholderNamesPerKey) {
  const std::map<std::string_view, std::vector<std::string>> expected{
#include "placeholders.inc"
  };
  std::size_t with_placeholders = 0;
  for (const auto& row : message_rows()) {
    const auto names = placeholder_names(row.en);
    const auto it = expected.find(row.key);
    if (it == expected.end()) {
      EXPECT_TRUE(names.empty()) << row.key;
    } else {
      ++with_placeholders;
      EXPECT_EQ(names, it->second) << row.key;
    }
  }
  EXPECT_EQ(with_placeholders, expected.size());
}

TEST(MessageTable, ExactTexts) {
  struct Case {
    std::string_view locale, key, text;
  };
  const Case cases[] = {
      {"en", "backend.task.processExited", "Process exited (exit code %{code}) \u2192 %{status}"},
      {"zh-CN", "backend.task.processExited", "进程退出（退出码 %{code}）→ %{status}"},
      {"zh-CN", "backend.task.startFailed", "启动失败: %{error}"},
      {"en", "backend.aria2.progress.downloading", "Downloading \u00b7 %{done} / %{total}"},
      {"zh-CN", "backend.aria2.progress.seeding", "下载完成 \u00b7 做种中"},
      {"en", "backend.music.playlistSourceRange", "Select 1\u201360 music sources"},
      {"zh-CN", "backend.music.playlistSourceRange", "请选择 1\u201360 个音乐源"},
      {"en", "backend.music.progressCount", "%{done}/%{total} songs"},
      {"en", "backend.music.mustBeJsonObject", "%{label} must be a JSON object"},
      {"zh-CN", "backend.music.mustBeJsonObject", "%{label}必须是 JSON 对象"},
      {"zh-CN", "backend.media.query.launchFailed", "无法启动%{operation}：%{error}"},
      {"zh-CN", "backend.media.query.timeout", "%{operation}超时（%{seconds} 秒）"},
      {"zh-CN", "backend.bilibili.adapter.title_audio", "B站下载音频"},
      {"zh-CN", "backend.network.adapter.title_youtube_video", "YouTube下载 %{id}"},
      {"en", "backend.media.query.subtitleHint",
       "Please convert subtitle files to SRT in \"PR Smart Compat\", or handle them in \"Remux & Stream Extract\"."},
      {"zh-CN", "backend.media.query.subtitleHint",
       "字幕文件请在「PR 原生兼容」中统一转为 SRT，或在「封装与抽流」中处理。"},
      {"en", "backend.task.diagnostics.noLogFile", "(This task has no log file)\n"},
      {"en", "backend.deps.restoreFailed",
       "Installation failed: %{error}. Restoring the previous installation also failed: %{restore}. "
       "Its files are preserved at %{path}."},
  };
  for (const auto& c : cases) EXPECT_EQ(try_translate(c.locale, c.key), c.text) << c.locale << " " << c.key;

  const auto resolution = *try_translate("en", "backend.media.inspect.resolution");
  EXPECT_NE(resolution.find(" \u00d7 "), std::string_view::npos);
}

TEST(MessageTable, DiagnosticsHeader) {
  const auto en = *try_translate("en", "backend.task.diagnostics.header");
  const auto zh = *try_translate("zh-CN", "backend.task.diagnostics.header");
  EXPECT_TRUE(en.starts_with("Tessary Task Diagnostics\n\nCreated at: %{createdAt}\n"));
  EXPECT_TRUE(en.ends_with("\n\n===== Task Log =====\n"));
  EXPECT_TRUE(zh.ends_with("\n\n===== 任务日志 =====\n"));
  EXPECT_NE(zh.find("Cookie、Token、密码等凭据在记录时\n即被隐藏"), std::string_view::npos);
  EXPECT_EQ(placeholder_names(en).size(), 20u);
  EXPECT_EQ(placeholder_names(zh).size(), 20u);
}

TEST(MessageTable, DirectorySummaryHasTwoLineFeeds) {
  for (const auto locale : {"en", "zh-CN"}) {
    const auto text = *try_translate(locale, "backend.media.inspect.directorySummary");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << locale;
  }
}

}  // namespace
}  // namespace tessary::i18n
