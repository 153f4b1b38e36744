// What the results panel derives from a session's hits and the selection.
import type { MusicdlSearchResult } from "@/lib/types";
import { uiText } from "@/i18n";

/** The format a hit is counted under: its extension, else its codec, else "Unknown format", lower case. */
export function musicFormatKey(result: MusicdlSearchResult): string {
  return (result.extension || result.codec || uiText("music.format.unknown")).toLowerCase();
}

export interface FormatChip {
  key: string;
  count: number;
}

/** Hits per format, most first; ties keep the order of first appearance. Fewer than two formats: none. */
export function formatChips(results: readonly MusicdlSearchResult[]): FormatChip[] {
  const counts = new Map<string, number>();
  for (const r of results) {
    const key = musicFormatKey(r);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  if (counts.size < 2) return [];
  // Map keeps insertion order and sort is stable
  return [...counts].map(([key, count]) => ({ key, count })).sort((a, b) => b.count - a.count);
}

export function visibleResults(
  results: readonly MusicdlSearchResult[],
  filter: ReadonlySet<string>,
): MusicdlSearchResult[] {
  if (filter.size === 0) return [...results];
  return results.filter((r) => filter.has(musicFormatKey(r)));
}

/** Removing keeps the order of the others; adding appends. */
export function toggleIndex(selection: readonly number[], index: number): number[] {
  return selection.includes(index) ? selection.filter((i) => i !== index) : [...selection, index];
}

export function allVisibleSelected(selection: readonly number[], visible: readonly MusicdlSearchResult[]): boolean {
  if (visible.length === 0) return false;
  const chosen = new Set(selection);
  return visible.every((r) => chosen.has(r.index));
}

/** "Select all" over the visible hits: removes them when all are chosen, else adds them (ascending union). */
export function toggleAllVisible(selection: readonly number[], visible: readonly MusicdlSearchResult[]): number[] {
  const indices = visible.map((r) => r.index);
  if (allVisibleSelected(selection, visible)) {
    const drop = new Set(indices);
    return selection.filter((i) => !drop.has(i));
  }
  return [...new Set([...selection, ...indices])].sort((a, b) => a - b);
}

export function losslessOnly(visible: readonly MusicdlSearchResult[]): number[] {
  return visible.filter((r) => r.lossless).map((r) => r.index);
}

const MIB = 1024 * 1024;

/** The size after Auto Refine brings a hit above 48 kHz down to 48 kHz, in MB with one decimal; null when none. */
export function refineSizeEstimate(result: MusicdlSearchResult, denoise: boolean): string | null {
  const rate = result.sampleRate;
  if (!denoise || typeof rate !== "number" || !(rate > 48000)) return null;
  let bytes: number | null = typeof result.fileSizeBytes === "number" ? result.fileSizeBytes : null;
  if (bytes === null) {
    const m = /([\d.]+)\s*MB/i.exec(result.fileSize ?? "");
    const mb = m ? Number.parseFloat(m[1]) : NaN;
    if (Number.isFinite(mb)) bytes = mb * MIB;
  }
  if (bytes === null) return null;
  return ((bytes * 48000) / rate / MIB).toFixed(1);
}

/** The format badge: extension, else codec, else "Unknown format", and the bitrate in kbit/s when known. */
export function formatBadgeText(result: MusicdlSearchResult): string {
  const format = result.extension || result.codec || uiText("music.format.unknown");
  const bitrate = result.bitrate;
  if (typeof bitrate === "number" && bitrate !== 0) return `${format} · ${Math.round(bitrate / 1000)}k`;
  return format;
}
