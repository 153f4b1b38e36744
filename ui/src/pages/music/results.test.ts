import { describe, expect, it } from "vitest";
import type { MusicdlSearchResult } from "@/lib/types";
import {
  allVisibleSelected,
  formatBadgeText,
  formatChips,
  losslessOnly,
  musicFormatKey,
  refineSizeEstimate,
  toggleAllVisible,
  toggleIndex,
  visibleResults,
} from "./results";

function hit(index: number, over: Partial<MusicdlSearchResult> = {}): MusicdlSearchResult {
  return {
    index,
    songName: `Song ${index}`,
    singers: "Singer",
    album: "",
    extension: "mp3",
    fileSize: "3 MB",
    duration: "03:00",
    codec: "",
    source: "QQMusicClient",
    rootSource: "QQMusicClient",
    lossless: false,
    ...over,
  };
}

describe("formats", () => {
  it.each([
    [{ extension: "FLAC", codec: "flac" }, "flac"],
    [{ extension: "", codec: "AAC" }, "aac"],
    [{ extension: "", codec: "" }, "unknown format"],
  ])("%o counts as %s", (over, key) => {
    expect(musicFormatKey(hit(0, over))).toBe(key);
  });

  it("shows the badge unlowered with the bitrate in whole kbit/s", () => {
    expect(formatBadgeText(hit(0, { extension: "FLAC", bitrate: 999000 }))).toBe("FLAC · 999k");
    expect(formatBadgeText(hit(0, { extension: "mp3", bitrate: 320499 }))).toBe("mp3 · 320k");
    expect(formatBadgeText(hit(0, { extension: "", codec: "", bitrate: 0 }))).toBe("Unknown format");
    expect(formatBadgeText(hit(0, { bitrate: null }))).toBe("mp3");
  });

  it("orders chips by count, ties by first appearance, and shows none for a single format", () => {
    const results = [
      hit(1, { extension: "ogg" }),
      hit(2, { extension: "FLAC" }),
      hit(3, { extension: "mp3" }),
      hit(4, { extension: "flac" }),
      hit(5, { extension: "mp3" }),
      hit(6, { extension: "m4a" }),
    ];
    expect(formatChips(results)).toEqual([
      { key: "flac", count: 2 },
      { key: "mp3", count: 2 },
      { key: "ogg", count: 1 },
      { key: "m4a", count: 1 },
    ]);
    expect(formatChips([hit(1), hit(2, { extension: "MP3" })])).toEqual([]);
    expect(visibleResults(results, new Set(["flac", "ogg"])).map((r) => r.index)).toEqual([1, 2, 4]);
    expect(visibleResults(results, new Set()).map((r) => r.index)).toEqual([1, 2, 3, 4, 5, 6]);
  });
});

describe("selection", () => {
  const visible = [hit(4), hit(2, { lossless: true }), hit(7, { lossless: true })];

  it("toggles one index keeping the order and appending", () => {
    expect(toggleIndex([5, 1, 3], 1)).toEqual([5, 3]);
    expect(toggleIndex([5, 3], 1)).toEqual([5, 3, 1]);
  });

  it("selects all visible as an ascending union, and deselects when all are chosen", () => {
    expect(allVisibleSelected([9], visible)).toBe(false);
    expect(toggleAllVisible([9, 4], visible)).toEqual([2, 4, 7, 9]);
    expect(allVisibleSelected([2, 4, 7, 9], visible)).toBe(true);
    expect(toggleAllVisible([9, 7, 4, 2], visible)).toEqual([9]);
    expect(allVisibleSelected([], [])).toBe(false);
  });

  it("replaces the selection with the visible lossless hits", () => {
    expect(losslessOnly(visible)).toEqual([2, 7]);
  });
});

describe("refineSizeEstimate", () => {
  it.each([
    [{ sampleRate: 96000, fileSizeBytes: null, fileSize: "40 MB" }, true, "20.0"],
    [{ sampleRate: 96000, fileSizeBytes: null, fileSize: "40.5mb" }, true, "20.3"],
    [{ sampleRate: 192000, fileSizeBytes: 100 * 1024 * 1024 }, true, "25.0"],
    [{ sampleRate: 48000, fileSizeBytes: 100 * 1024 * 1024 }, true, null],
    [{ sampleRate: 96000, fileSizeBytes: 100 * 1024 * 1024 }, false, null],
    [{ sampleRate: null, fileSizeBytes: 100 }, true, null],
    [{ sampleRate: 96000, fileSizeBytes: null, fileSize: "unknown" }, true, null],
  ] as const)("%o with Auto Refine %s gives %s", (over, on, expected) => {
    expect(refineSizeEstimate(hit(0, over as Partial<MusicdlSearchResult>), on)).toBe(expected);
  });
});
