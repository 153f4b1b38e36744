// The music page's draft: defaults, storage, hand-over, and the records sent to the back end.
import { loadStoredForm, saveStoredForm, withoutFields } from "@/lib/feature/forms";
import { readStorage, writeStorage } from "@/lib/storage";
import type { TaskSeed } from "@/lib/workspaceSessionStore";
import { uiText } from "@/i18n";
import type { JsonObject, MusicdlPlaylistRequest, MusicdlPreviewRequest, MusicdlSearchRequest } from "./commands";
import { defaultMusicSources, isKnownMusicSource } from "./sources";

export type MusicMode = "search" | "playlist";

export interface MusicForm {
  mode: MusicMode;
  keyword: string;
  playlistUrl: string;
  sources: string[];
  outputDirectory: string;
  searchSize: number;
  threadCount: number;
  proxy: string;
  cookiesFile: string;
  rawInit: string;
  rawRequests: string;
  rawThreadings: string;
  rawSearchRules: string;
}

export const MUSIC_FORM_KEY = "music.form";
export const MUSIC_DENOISE_KEY = "music.autoDenoise";
export const MUSIC_LEGACY_SOURCES_KEY = "music.selectedSources";

/**
 * Fields never written to storage: the job's source. The JSON fields stay (the page's storage is
 * the owner's alone); only the back end empties the login-bearing ones in stored tasks.
 */
export const MUSIC_FORM_UNSTORED = ["keyword", "playlistUrl", "cookies"] as const;

export function defaultMusicForm(): MusicForm {
  return {
    mode: "search",
    keyword: "",
    playlistUrl: "",
    sources: [...defaultMusicSources],
    outputDirectory: "",
    searchSize: 5,
    threadCount: 5,
    proxy: "",
    cookiesFile: "",
    rawInit: "{}",
    rawRequests: "{}",
    rawThreadings: "{}",
    rawSearchRules: "{}",
  };
}

function isPlainObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const TEXT_FIELDS = [
  "keyword",
  "playlistUrl",
  "outputDirectory",
  "proxy",
  "cookiesFile",
  "rawInit",
  "rawRequests",
  "rawThreadings",
  "rawSearchRules",
] as const;

/**
 * Drops the old "cookies" field and puts back the default of any field whose stored value has the
 * wrong type, so that the page never works on a list that is not a list.
 */
function normalizeForm(form: MusicForm): MusicForm {
  const copy = { ...form } as MusicForm & { cookies?: unknown };
  delete copy.cookies;
  const defaults = defaultMusicForm();
  if (!Array.isArray(copy.sources)) copy.sources = defaults.sources;
  else copy.sources = copy.sources.filter((s) => typeof s === "string");
  for (const field of TEXT_FIELDS) if (typeof copy[field] !== "string") copy[field] = defaults[field];
  if (copy.mode !== "search" && copy.mode !== "playlist") copy.mode = defaults.mode;
  if (typeof copy.searchSize !== "number") copy.searchSize = defaults.searchSize;
  if (typeof copy.threadCount !== "number") copy.threadCount = defaults.threadCount;
  return copy;
}

/** The stored form; without one, the sources of the earlier stored list, else the defaults. */
export function loadMusicForm(): MusicForm {
  const form = normalizeForm(loadStoredForm(MUSIC_FORM_KEY, defaultMusicForm()));
  if (readStorage(MUSIC_FORM_KEY) !== null) return form;
  const legacy = readStorage(MUSIC_LEGACY_SOURCES_KEY);
  if (legacy === null) return form;
  try {
    const list: unknown = JSON.parse(legacy);
    if (Array.isArray(list)) {
      form.sources = list.filter((s): s is string => typeof s === "string" && isKnownMusicSource(s));
    }
  } catch {
    // unreadable: the defaults
  }
  return form;
}

export function storedDenoise(): boolean {
  return readStorage(MUSIC_DENOISE_KEY) === "1";
}

export function saveMusicForm(form: MusicForm): void {
  saveStoredForm(MUSIC_FORM_KEY, withoutFields(form, MUSIC_FORM_UNSTORED));
}

export function saveDenoise(on: boolean): void {
  writeStorage(MUSIC_DENOISE_KEY, on ? "1" : "0");
}

export interface InitialMusicState {
  form: MusicForm;
  denoise: boolean;
}

/** The first form and Auto Refine switch of a page instance. */
export function initialMusicState(seed: TaskSeed | null): InitialMusicState {
  const intent = seed?.task.intent;
  if (seed && intent) {
    if (intent.type === "form" && isPlainObject(intent.data)) {
      const data = intent.data;
      const stored = isPlainObject(data.form) ? data.form : {};
      const form = { ...defaultMusicForm(), ...stored } as MusicForm;
      form.mode =
        stored.mode === "search" || stored.mode === "playlist"
          ? stored.mode
          : data.musicdl === "playlist"
            ? "playlist"
            : "search";
      form.keyword = "";
      form.playlistUrl = "";
      return {
        form: normalizeForm(form),
        denoise: typeof data.denoise === "boolean" ? data.denoise : storedDenoise(),
      };
    }
    return { form: { ...defaultMusicForm(), mode: "search" }, denoise: storedDenoise() };
  }
  return { form: loadMusicForm(), denoise: storedDenoise() };
}

export type JsonFieldResult = { value: JsonObject; error?: undefined } | { value?: undefined; error: string };

/** A JSON object typed by the user: blank counts as "{}"; anything but an object fails. */
export function parseJsonObjectField(text: unknown, labelKey: string): JsonFieldResult {
  const trimmed = typeof text === "string" ? text.trim() : "";
  if (trimmed === "") return { value: {} };
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed);
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
  if (!isPlainObject(parsed)) return { error: uiText("music.json.objectError", { label: uiText(labelKey) }) };
  return { value: parsed };
}

/** A whole count of at least 1; 0, missing or not a number counts as 1. */
export function atLeastOne(value: unknown): number {
  const n = typeof value === "number" && Number.isFinite(value) ? Math.floor(value) : 1;
  return Math.max(1, n);
}

export interface ClientConfigs {
  initMusicClientsCfg: JsonObject;
  requestsOverrides: JsonObject;
  clientsThreadings: JsonObject;
}

/** Lays the form's folder, result count, proxy and thread count over each selected source's entries. */
export function mergeClientConfigs(
  form: MusicForm,
  init: JsonObject,
  requests: JsonObject,
  threadings: JsonObject,
): ClientConfigs {
  const initOut: JsonObject = { ...init };
  const requestsOut: JsonObject = { ...requests };
  const threadingsOut: JsonObject = { ...threadings };
  const folder = typeof form.outputDirectory === "string" ? form.outputDirectory.trim() : "";
  const proxy = typeof form.proxy === "string" ? form.proxy.trim() : "";
  const size = atLeastOne(form.searchSize);
  const threads = atLeastOne(form.threadCount);
  for (const source of form.sources) {
    const client: JsonObject = isPlainObject(initOut[source]) ? { ...(initOut[source] as JsonObject) } : {};
    client.search_size_per_source = size;
    if (folder !== "") client.work_dir = folder;
    initOut[source] = client;
    if (proxy !== "") {
      const overrides: JsonObject = isPlainObject(requestsOut[source])
        ? { ...(requestsOut[source] as JsonObject) }
        : {};
      overrides.proxies = { http: proxy, https: proxy };
      requestsOut[source] = overrides;
    }
    threadingsOut[source] = threads;
  }
  return { initMusicClientsCfg: initOut, requestsOverrides: requestsOut, clientsThreadings: threadingsOut };
}

export type MusicCli = { request: MusicdlPreviewRequest; error?: undefined } | { request?: undefined; error: string };

/** The preview request of the form (also the configuration the other two requests reuse), or the first error. */
export function buildMusicCli(form: MusicForm): MusicCli {
  const init = parseJsonObjectField(form.rawInit, "music.json.init");
  if (init.error !== undefined) return { error: init.error };
  const requests = parseJsonObjectField(form.rawRequests, "music.json.requests");
  if (requests.error !== undefined) return { error: requests.error };
  const threadings = parseJsonObjectField(form.rawThreadings, "music.json.threadings");
  if (threadings.error !== undefined) return { error: threadings.error };
  const merged = mergeClientConfigs(form, init.value, requests.value, threadings.value);
  const rules = parseJsonObjectField(form.rawSearchRules, "music.json.searchRules");
  if (rules.error !== undefined) return { error: rules.error };
  return {
    request: {
      keyword: form.mode === "search" ? form.keyword : "",
      playlistUrl: form.mode === "playlist" ? form.playlistUrl : "",
      musicSources: [...form.sources],
      ...merged,
      searchRules: rules.value,
    },
  };
}

const orNull = (text: string) => (text === "" ? null : text);
const trimmedOrNull = (text: unknown) => orNull(typeof text === "string" ? text.trim() : "");

export function buildSearchRequest(form: MusicForm, cli: MusicdlPreviewRequest): MusicdlSearchRequest {
  return {
    keyword: form.keyword,
    musicSources: cli.musicSources,
    initMusicClientsCfg: cli.initMusicClientsCfg,
    requestsOverrides: cli.requestsOverrides,
    clientsThreadings: cli.clientsThreadings,
    searchRules: cli.searchRules,
    outputDirectory: orNull(form.outputDirectory ?? ""),
    cookiesFile: trimmedOrNull(form.cookiesFile),
    searchSizePerSource: atLeastOne(form.searchSize),
  };
}

export function buildPlaylistRequest(
  form: MusicForm,
  cli: MusicdlPreviewRequest,
  downsample: boolean,
): MusicdlPlaylistRequest {
  return {
    playlistUrl: form.playlistUrl,
    musicSources: cli.musicSources,
    initMusicClientsCfg: cli.initMusicClientsCfg,
    requestsOverrides: cli.requestsOverrides,
    clientsThreadings: cli.clientsThreadings,
    searchRules: cli.searchRules,
    outputDirectory: orNull(form.outputDirectory ?? ""),
    cookiesFile: trimmedOrNull(form.cookiesFile),
    downsample,
  };
}
