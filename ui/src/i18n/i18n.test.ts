import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { en } from "./en";
import { zh } from "./zh";
import {
  LANGUAGE_STORAGE_KEY,
  applyLanguage,
  currentLanguage,
  initI18n,
  joinTextList,
  onLanguageChanged,
  resolveLanguage,
  storedLanguageChoice,
  uiText,
} from "./index";

const PLURAL_KEYS = [
  "app.activeTasksLabel",
  "app.dependenciesMissingBody",
  "app.missingDepsLabel",
  "deps.missingCount",
  "media.fileCount",
  "music.results.count",
  "tasks.deletedCount",
];

/** The key without its plural suffix. */
function baseKey(key: string): string {
  return key.replace(/_(one|other)$/, "");
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g)].map((m) => m[1]).sort();
}

const HAN = /[\u4e00-\u9fff]/;

describe("text tables", () => {
  it("cover the same keys in both languages", () => {
    expect(new Set(Object.keys(en).map(baseKey))).toEqual(new Set(Object.keys(zh).map(baseKey)));
  });

  it("put every key in one of the known areas", () => {
    const areas = new Set([
      "app",
      "aria2",
      "bilibili",
      "common",
      "dialog",
      "deps",
      "media",
      "music",
      "nav",
      "network",
      "settings",
      "shell",
      "startup",
      "tasks",
    ]);
    for (const key of new Set(Object.keys(en).map(baseKey))) expect(areas, key).toContain(key.split(".")[0]);
  });

  it("use dotted lower camel-case keys", () => {
    for (const key of Object.keys(en).map(baseKey)) {
      expect(key, key).toMatch(/^[a-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$/);
    }
  });

  it.each(PLURAL_KEYS)("give %s English _one/_other and Chinese bare/_other forms", (key) => {
    expect(en[key]).toBeUndefined();
    expect(en[`${key}_one`]).toBeTruthy();
    expect(en[`${key}_other`]).toBeTruthy();
    expect(en[`${key}_one`]).not.toBe(en[`${key}_other`]);
    expect(zh[key]).toBeTruthy();
    expect(zh[`${key}_other`]).toBe(zh[key]);
    expect(zh[`${key}_one`]).toBeUndefined();
    expect(placeholders(en[`${key}_one`])).toContain("count");
    expect(placeholders(zh[key])).toContain("count");
  });

  it("have no plural forms besides the seven plural keys", () => {
    const plural = new Set(
      Object.keys(en)
        .filter((k) => /_(one|other)$/.test(k))
        .map(baseKey),
    );
    expect([...plural].sort()).toEqual([...PLURAL_KEYS].sort());
  });

  it("agree on placeholders in every entry", () => {
    for (const key of new Set(Object.keys(en).map(baseKey))) {
      const enForms = PLURAL_KEYS.includes(key) ? [en[`${key}_one`], en[`${key}_other`]] : [en[key]];
      const zhForms = PLURAL_KEYS.includes(key) ? [zh[key], zh[`${key}_other`]] : [zh[key]];
      const expected = placeholders(enForms[0]);
      for (const text of [...enForms, ...zhForms]) expect(placeholders(text), key).toEqual(expected);
    }
  });

  it("have no empty texts", () => {
    for (const [key, text] of [...Object.entries(en), ...Object.entries(zh)]) {
      expect(text.trim(), key).not.toBe("");
    }
  });

  it("write the Chinese table in Chinese", () => {
    // Texts that are names, examples or markers stay the same in both languages.
    const sameInBoth = Object.keys(zh).filter((k) => zh[k] === en[k] && !HAN.test(zh[k]));
    for (const key of sameInBoth) {
      expect(zh[key], key).not.toMatch(/\b[a-z]{2,} [a-z]{2,} [a-z]{2,}\b/);
    }
    const chinese = Object.values(zh).filter((text) => HAN.test(text)).length;
    expect(chinese).toBeGreaterThan(500);
  });

  it("keep the texts the Chinese table fixes", () => {
    expect(zh["app.activeTasksLabel"]).toBe("{{count}} 个活动任务");
    expect(zh["app.dependenciesMissingBody"]).toBe(
      "检测到 {{count}} 个必要依赖缺失：{{names}}。请前往 设置 → 依赖 安装。",
    );
    expect(zh["settings.saveFailed"]).toBe("保存失败：{{error}}");
    expect(zh["tasks.diagnostics.defaultFileName"]).toBe("TSY-诊断-{{id}}.txt");
    expect(zh["tasks.openFailed"]).toBe("无法打开{{what}}：{{error}}");
    expect(zh["bilibili.fields.qualityPriorityExample"]).toBe(en["bilibili.fields.qualityPriorityExample"]);
  });

  it("name the product where the texts speak of it", () => {
    for (const key of [
      "common.outputDirectoryHint",
      "settings.general.outputDirectoryPlaceholder",
      "music.outputDirectory.placeholder",
      "settings.about.credit.nerifold",
    ]) {
      expect(en[key], key).toContain("Tessary");
      expect(zh[key], key).toContain("Tessary");
    }
  });
});

describe("lookup", () => {
  beforeAll(() => initI18n("en"));
  beforeEach(async () => {
    await applyLanguage("en");
  });

  it("picks English plural forms by count", () => {
    expect(uiText("app.activeTasksLabel", { count: 1 })).toBe("1 active task");
    expect(uiText("app.activeTasksLabel", { count: 0 })).toBe("0 active tasks");
    expect(uiText("tasks.deletedCount", { count: 3 })).toBe("Deleted 3 tasks");
  });

  it("uses the Chinese _other form for a count of 1", async () => {
    await applyLanguage("zh");
    expect(uiText("app.activeTasksLabel", { count: 1 })).toBe("1 个活动任务");
    expect(uiText("media.fileCount", { count: 1 })).toBe("1 个文件");
  });

  it("joins list values by the language's separator", async () => {
    expect(joinTextList(["BBDown", "FFmpeg"])).toBe("BBDown, FFmpeg");
    expect(uiText("deps.missingBadge", { names: ["BBDown", "FFmpeg"] })).toBe("Missing dependencies: BBDown, FFmpeg");
    await applyLanguage("zh");
    expect(joinTextList(["BBDown", "FFmpeg"])).toBe("BBDown、FFmpeg");
    expect(uiText("deps.missingBadge", { names: ["BBDown", "FFmpeg"] })).toBe("缺少依赖：BBDown、FFmpeg");
  });

  it("inserts values without escaping markup", () => {
    expect(uiText("settings.saveFailed", { error: "<b>disk & full</b>" })).toBe("Failed to save: <b>disk & full</b>");
  });

  it("does not split keys at their dots", () => {
    expect(uiText("nav.media")).toBe("Media Tools");
    expect(uiText("nav.media.gif")).toBe("GIF");
    expect(uiText("music.outputDirectory")).toBe("Download directory");
    expect(uiText("music.outputDirectory.placeholder")).toBe("Leave empty to save to Downloads/Tessary");
  });

  it("shows a key found in neither table as the key", async () => {
    expect(uiText("nowhere.to.be.found")).toBe("nowhere.to.be.found");
    await applyLanguage("zh");
    expect(uiText("nowhere.to.be.found")).toBe("nowhere.to.be.found");
  });
});

describe("language choice", () => {
  beforeAll(() => initI18n("en"));

  it.each([
    ["zh", undefined, "zh"],
    ["en", "zh-CN", "en"],
    ["auto", "zh_TW", "zh"],
    ["auto", "zh-CN", "zh"],
    ["auto", "ZH", "zh"],
    ["auto", "en-GB", "en"],
    ["auto", "ja", "en"],
    ["auto", "", "en"],
    ["auto", undefined, "en"],
  ] as const)("resolves %s with browser %s to %s", (choice, browser, expected) => {
    expect(resolveLanguage(choice, browser)).toBe(expected);
  });

  it("reads the stored choice, anything else counting as auto", () => {
    expect(storedLanguageChoice()).toBe("auto");
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "zh");
    expect(storedLanguageChoice()).toBe("zh");
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "fr");
    expect(storedLanguageChoice()).toBe("auto");
  });

  it("stores the choice, switches the lookup and the document language", async () => {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "en");
    const seen: string[] = [];
    const stop = onLanguageChanged((lng) => seen.push(lng));
    await applyLanguage("zh");
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("zh");
    expect(currentLanguage()).toBe("zh");
    expect(document.documentElement.lang).toBe("zh");
    expect(uiText("nav.tasks")).toBe("任务");
    stop();
    await applyLanguage("en");
    expect(seen).toEqual(["zh"]);
    expect(document.documentElement.lang).toBe("en");
  });
});
