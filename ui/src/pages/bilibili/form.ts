// The Bilibili form: its fields, defaults and what is kept in local storage.
import { initialFeatureState, withoutFields, type InitialFeatureState } from "@/lib/feature/forms";
import type { TaskSeed } from "@/lib/workspaceSessionStore";

export type BilibiliApi = "web" | "tv" | "app" | "intl";
export type BilibiliMode = "video" | "video-only" | "audio" | "cover" | "subtitle" | "danmaku" | "info";

export interface BilibiliForm {
  url: string;
  pages: string;
  outputDirectory: string;
  downloadDanmaku: boolean;
  skipSubtitle: boolean;
  skipCover: boolean;
  skipAi: boolean;
  mode: BilibiliMode;
  api: BilibiliApi;
  qualityPriority: string;
  encodingPriority: string;
  cookie: string;
  accessToken: string;
  useMp4box: boolean;
  useAria2c: boolean;
  skipMux: boolean;
  multiThread: boolean;
  debug: boolean;
  mp4boxPath: string;
  aria2cPath: string;
  aria2cArgs: string;
  forceHttp: boolean;
  allowPcdn: boolean;
  forceReplaceHost: boolean;
  userAgent: string;
  uposHost: string;
  host: string;
  epHost: string;
  area: string;
  delayPerPage: string;
  videoAscending: boolean;
  audioAscending: boolean;
  showAll: boolean;
  hideStreams: boolean;
  saveArchive: boolean;
  language: string;
  filePattern: string;
  multiFilePattern: string;
  configFile: string;
}

export type BilibiliTextField = {
  [K in keyof BilibiliForm]: BilibiliForm[K] extends string ? K : never;
}[keyof BilibiliForm];
export type BilibiliSwitchField = {
  [K in keyof BilibiliForm]: BilibiliForm[K] extends boolean ? K : never;
}[keyof BilibiliForm];

export const defaultBilibiliForm: BilibiliForm = {
  url: "",
  pages: "",
  outputDirectory: "",
  downloadDanmaku: false,
  skipSubtitle: false,
  skipCover: false,
  skipAi: false,
  mode: "video",
  api: "web",
  qualityPriority: "",
  encodingPriority: "",
  cookie: "",
  accessToken: "",
  useMp4box: false,
  useAria2c: false,
  skipMux: false,
  multiThread: false,
  debug: false,
  mp4boxPath: "",
  aria2cPath: "",
  aria2cArgs: "",
  forceHttp: false,
  allowPcdn: false,
  forceReplaceHost: false,
  userAgent: "",
  uposHost: "",
  host: "",
  epHost: "",
  area: "",
  delayPerPage: "",
  videoAscending: false,
  audioAscending: false,
  showAll: false,
  hideStreams: false,
  saveArchive: false,
  language: "",
  filePattern: "",
  multiFilePattern: "",
  configFile: "",
};

export const BILIBILI_FORM_KEY = "bilibili.form";

/** The source and the two secrets never reach local storage. */
export const bilibiliUnsavedFields = ["url", "cookie", "accessToken"] as const;

export const bilibiliModes: readonly { value: BilibiliMode; textKey: string }[] = [
  { value: "video", textKey: "bilibili.mode.video" },
  { value: "video-only", textKey: "bilibili.mode.videoOnly" },
  { value: "audio", textKey: "bilibili.mode.audio" },
  { value: "cover", textKey: "bilibili.mode.cover" },
  { value: "subtitle", textKey: "bilibili.mode.subtitle" },
  { value: "danmaku", textKey: "bilibili.mode.danmaku" },
  { value: "info", textKey: "bilibili.mode.info" },
];

/** The parser APIs; only "intl" has a translated label. */
export const bilibiliApis: readonly { value: BilibiliApi; label: string | null; textKey: string | null }[] = [
  { value: "web", label: "Web", textKey: null },
  { value: "tv", label: "TV", textKey: null },
  { value: "app", label: "APP", textKey: null },
  { value: "intl", label: null, textKey: "bilibili.api.intl" },
];

export function initialBilibiliState(seed: TaskSeed | null): InitialFeatureState<BilibiliForm> {
  return initialFeatureState(seed, BILIBILI_FORM_KEY, defaultBilibiliForm, ["url"]);
}

export function storedBilibiliForm(form: BilibiliForm): Partial<BilibiliForm> {
  return withoutFields(form, bilibiliUnsavedFields);
}
