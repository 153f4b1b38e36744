// The storage, argument and seed rules every feature page shares.
import { path } from "@/lib/shell";
import { readStorage, writeStorage } from "@/lib/storage";
import type { DependencyStatus, TaskIntent, ToolName } from "@/lib/types";
import type { TaskSeed, WorkspaceId } from "@/lib/workspaceSessionStore";

/** One argument per non-empty line, trimmed; nothing is unquoted or unescaped. */
export function parseManualArgv(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The defaults with the stored object's own fields laid over them; anything else gives the defaults. */
export function loadStoredForm<T extends object>(key: string, defaults: T): T {
  const raw = readStorage(key);
  if (raw !== null) {
    try {
      const stored: unknown = JSON.parse(raw);
      if (isPlainObject(stored)) return { ...defaults, ...stored } as T;
    } catch {
      // not JSON: the defaults
    }
  }
  return { ...defaults };
}

export function saveStoredForm(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeStorage(key, text);
}

/** A copy of the form without the named fields (sources and secrets are never stored). */
export function withoutFields<T extends object>(form: T, fields: readonly string[]): Partial<T> {
  const copy: Record<string, unknown> = { ...(form as Record<string, unknown>) };
  for (const field of fields) delete copy[field];
  return copy as Partial<T>;
}

let downloadFolder: Promise<string | null> | null = null;

/** Downloads/Tessary, asked of the shell once per run; null when either step fails. */
export function defaultDownloadFolder(): Promise<string | null> {
  if (!downloadFolder) {
    downloadFolder = (async () => {
      try {
        const downloads = await path.downloadDir();
        return await path.join(downloads, "Tessary");
      } catch {
        return null;
      }
    })();
  }
  return downloadFolder;
}

export function resetDefaultDownloadFolderForTests(): void {
  downloadFolder = null;
}

/**
 * The tools each page needs. Every tool the program counts as required belongs to a page, so a
 * tool the start-up notice names missing is named by the page that needs it too.
 */
export const featureRequiredTools: Record<WorkspaceId, readonly ToolName[]> = {
  bilibili: ["bbdown"],
  network: ["yt-dlp", "deno"],
  aria2: ["aria2"],
  music: ["musicdl", "python"],
  media: ["ffmpeg", "mediainfo"],
};

/** Labels of a page's tools that are not available; empty until a dependency list has arrived. */
export function dependencyLabelsFor(id: WorkspaceId, dependencies: readonly DependencyStatus[]): string[] {
  if (dependencies.length === 0) return [];
  const labels: string[] = [];
  for (const tool of featureRequiredTools[id]) {
    const entry = dependencies.find((d) => d.tool === tool);
    if (!entry || !entry.available) labels.push(entry?.label ?? tool);
  }
  return labels;
}

/** The expert text a manual intent starts a page with. */
export function expertTextOf(intent: TaskIntent | null | undefined): string | null {
  if (!intent || intent.type !== "manual") return null;
  const argv = Array.isArray(intent.data?.argv) ? intent.data.argv : [];
  return argv.join("\n");
}

export interface InitialFeatureState<T> {
  form: T;
  expertText: string | null;
}

/**
 * A page's first form and expert text: a form seed laid over the defaults (its source fields
 * cleared for "reuse"); a manual seed starts in expert mode over the stored form; no seed, the
 * stored form.
 */
export function initialFeatureState<T extends object>(
  seed: TaskSeed | null,
  storageKey: string,
  defaults: T,
  sourceFields: readonly (keyof T & string)[] = [],
): InitialFeatureState<T> {
  const intent = seed?.task.intent;
  if (seed && intent?.type === "form" && isPlainObject(intent.data)) {
    const form = { ...defaults, ...intent.data } as T;
    if (seed.purpose === "reuse") {
      for (const field of sourceFields) (form as Record<string, unknown>)[field] = defaults[field];
    }
    return { form, expertText: null };
  }
  const form = loadStoredForm(storageKey, defaults);
  return { form, expertText: seed && intent?.type === "manual" ? expertTextOf(intent) : null };
}

/** Whether any argument of a manual intent carries a mask the user must fill in again. */
export function hasRedactedArgs(intent: TaskIntent | null | undefined): boolean {
  if (!intent || intent.type !== "manual") return false;
  const argv = Array.isArray(intent.data?.argv) ? intent.data.argv : [];
  return argv.some((arg) => typeof arg === "string" && (arg.includes("***") || arg.includes("<URL_REDACTED>")));
}
