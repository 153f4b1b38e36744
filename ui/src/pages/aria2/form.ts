// The aria2 form: its fields, defaults, storage and the rules of its number fields.
import { loadStoredForm } from "@/lib/feature/forms";
import type { TaskIntent } from "@/lib/types";
import type { TaskSeed } from "@/lib/workspaceSessionStore";

export type Aria2Source = "uri" | "torrent";

export interface Aria2Form {
  source: Aria2Source;
  uri: string;
  torrentFile: string;
  outputDirectory: string;
  allProxy: string;
  maxOverallDownloadLimit: string;
  maxDownloadLimit: string;
  maxOverallUploadLimit: string;
  userAgent: string;
  referer: string;
  header: string;
  cookiesFile: string;
  split: number;
  maxConnectionPerServer: number;
  injectTrackers: boolean;
  dht: boolean;
  peerExchange: boolean;
  lpd: boolean;
  btMaxPeers: number;
  seedAfterDownload: boolean;
  seedRatio: number;
  seedTimeMinutes: number;
}

export const defaultAria2Form: Aria2Form = {
  source: "uri",
  uri: "",
  torrentFile: "",
  outputDirectory: "",
  allProxy: "",
  maxOverallDownloadLimit: "",
  maxDownloadLimit: "",
  maxOverallUploadLimit: "",
  userAgent: "",
  referer: "",
  header: "",
  cookiesFile: "",
  split: 16,
  maxConnectionPerServer: 16,
  injectTrackers: true,
  dht: true,
  peerExchange: true,
  lpd: false,
  btMaxPeers: 200,
  seedAfterDownload: false,
  seedRatio: 1,
  seedTimeMinutes: 0,
};

export const ARIA2_FORM_KEY = "aria2.form";

/** The source and the fields that may carry credentials are never stored. */
export const aria2UnsavedFields = ["uri", "torrentFile", "allProxy", "header", "referer"] as const;

export type Aria2NumberField = "split" | "maxConnectionPerServer" | "btMaxPeers" | "seedRatio" | "seedTimeMinutes";

/** Default and bounds of each number field. */
export const aria2NumberFields: Record<
  Aria2NumberField,
  { fallback: number; min: number; max?: number; step?: number }
> = {
  split: { fallback: 16, min: 1, max: 16 },
  maxConnectionPerServer: { fallback: 16, min: 1, max: 16 },
  btMaxPeers: { fallback: 200, min: 0 },
  seedRatio: { fallback: 1, min: 0, max: 10000, step: 0.1 },
  seedTimeMinutes: { fallback: 0, min: 0 },
};

/** The fields the back end reads as unsigned integers. */
const wholeNumberFields = ["split", "maxConnectionPerServer", "btMaxPeers", "seedTimeMinutes"] as const;

/** A change merged into the form; the whole-number fields lose a sign or a fraction at once. */
export function mergeAria2Change(form: Aria2Form, change: Partial<Aria2Form>): Aria2Form {
  const next = { ...form, ...change };
  for (const field of wholeNumberFields) {
    const v = next[field];
    if (typeof v === "number" && (v < 0 || !Number.isInteger(v))) next[field] = Math.max(0, Math.trunc(v));
  }
  return next;
}

/** What a number field gives the form: null (left empty or not a number) puts the default back. */
export function aria2NumberValue(field: Aria2NumberField, value: number | null): number {
  return value === null || !Number.isFinite(value) ? aria2NumberFields[field].fallback : value;
}

/** Whether the download takes the public tracker list: a magnet or a torrent with injection on. */
export function aria2NeedsTrackers(form: Pick<Aria2Form, "source" | "uri" | "injectTrackers">): boolean {
  if (!form.injectTrackers) return false;
  return form.source === "torrent" || /^magnet:/i.test(form.uri.trim());
}

/** The intent of preview and submit: the source that is not chosen is sent empty. */
export function aria2Intent(form: Aria2Form): TaskIntent {
  return {
    type: "form",
    data: {
      ...form,
      uri: form.source === "uri" ? form.uri : "",
      torrentFile: form.source === "torrent" ? form.torrentFile : "",
    },
  };
}

export function storedAria2Form(form: Aria2Form): Aria2Form {
  const stored = { ...form };
  for (const field of aria2UnsavedFields) stored[field] = "";
  return stored;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The first form: a form seed over the defaults (nothing cleared, its source told by the data);
 * otherwise the stored form with seeding off and the unsaved fields empty.
 */
export function initialAria2Form(seed: TaskSeed | null): Aria2Form {
  const intent = seed?.task.intent;
  if (seed && intent?.type === "form" && isPlainObject(intent.data)) {
    const data = intent.data;
    const form = { ...defaultAria2Form, ...data } as Aria2Form;
    const torrent = typeof data.torrentFile === "string" ? data.torrentFile : "";
    form.source = data.source !== undefined ? (data.source as Aria2Source) : torrent !== "" ? "torrent" : "uri";
    return form;
  }
  const stored = loadStoredForm(ARIA2_FORM_KEY, defaultAria2Form);
  return { ...storedAria2Form(stored), seedAfterDownload: false };
}

/** The `fetchedAt` moment as month, day, hour and minute in the local time; unparsable text as it is. */
export function trackerTime(fetchedAt: string, locale?: string): string {
  const t = Date.parse(fetchedAt);
  if (Number.isNaN(t)) return fetchedAt;
  return new Date(t).toLocaleString(locale, {
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  });
}
