// The media page's tabs, operations, form and the rules that do not need the screen.
import { loadStoredForm, parseManualArgv, withoutFields } from "@/lib/feature/forms";
import type { TaskIntent } from "@/lib/types";
import type { TaskSeed } from "@/lib/workspaceSessionStore";
import type { MediaPage } from "@/lib/navigation";

export type MediaOperation =
  | "pr-compatible"
  | "transcode"
  | "remux"
  | "audio"
  | "video-extract"
  | "subtitle-extract"
  | "thumbnail"
  | "gif"
  | "frames";

export const MEDIA_FORM_KEY = "media.form";

/** The operations of each tab; the first is the tab's default. */
export const tabOperations: Record<MediaPage, readonly MediaOperation[]> = {
  "pr-compatible": ["pr-compatible"],
  transcode: ["transcode"],
  remux: ["remux"],
  extract: ["audio", "video-extract", "subtitle-extract"],
  gif: ["gif"],
  "image-export": ["thumbnail", "frames"],
};

/** Every operation in the order of the operation select, with its text key. */
export const operations: readonly { value: MediaOperation; textKey: string }[] = [
  { value: "pr-compatible", textKey: "media.op.prCompatible" },
  { value: "transcode", textKey: "nav.media.transcode" },
  { value: "remux", textKey: "nav.media.remux" },
  { value: "audio", textKey: "media.op.audio" },
  { value: "video-extract", textKey: "media.op.videoExtract" },
  { value: "subtitle-extract", textKey: "media.op.subtitleExtract" },
  { value: "thumbnail", textKey: "media.op.thumbnail" },
  { value: "gif", textKey: "media.op.gif" },
  { value: "frames", textKey: "media.op.frames" },
];

/** The operations a tab lists, in select order. */
export function operationsOfTab(page: MediaPage): MediaOperation[] {
  const own = tabOperations[page];
  return operations.map((o) => o.value).filter((v) => own.includes(v));
}

export const containersByOperation: Partial<Record<MediaOperation, readonly string[]>> = {
  transcode: ["mov", "mp4", "mkv", "webm"],
  remux: ["mov", "mp4", "mkv", "webm"],
  audio: ["wav", "m4a", "mp3", "flac", "aiff", "ogg"],
  "video-extract": ["mp4", "mkv", "mov"],
  "subtitle-extract": ["srt", "ass"],
};

export const videoCodecs = [
  "copy",
  "libx264",
  "libx265",
  "libopenh264",
  "h264_amf",
  "hevc_amf",
  "h264_nvenc",
  "hevc_nvenc",
  "h264_qsv",
  "hevc_qsv",
  "prores_ks",
  "mpeg4",
  "libvpx-vp9",
  "libsvtav1",
] as const;

export const audioCodecs = ["copy", "aac", "libmp3lame", "flac", "libopus", "pcm_s16le", "pcm_s24le"] as const;

/** Rotation choices; "180" has no text key and shows as "180°". */
export const rotations: readonly { value: string; textKey: string | null; literal?: string }[] = [
  { value: "none", textKey: "media.rotation.none" },
  { value: "90cw", textKey: "media.rotation.90cw" },
  { value: "90ccw", textKey: "media.rotation.90ccw" },
  { value: "180", textKey: null, literal: "180°" },
];

export interface MediaForm {
  input: string;
  outputDirectory: string;
  operation: string;
  container: string;
  videoCodec: string;
  audioCodec: string;
  mapAll: boolean;
  preserveMetadata: boolean;
  overwrite: boolean;
  startTime: string;
  duration: string;
  videoStreamIndex: string;
  audioStreamIndex: string;
  subtitleStreamIndex: string;
  videoBitrate: string;
  crf: string;
  frameRate: string;
  width: string;
  height: string;
  scalingAlgorithm: string;
  pixelFormat: string;
  preset: string;
  videoProfile: string;
  aspectRatio: string;
  crop: string;
  rotation: string;
  flipHorizontal: boolean;
  flipVertical: boolean;
  deinterlace: boolean;
  fastStart: boolean;
  speed: number;
  audioBitrate: string;
  sampleRate: string;
  channels: string;
  volume: string;
  loudnessNormalization: boolean;
  gifFps: number;
  gifWidth: number;
}

export const mediaDefaults: Readonly<MediaForm> = Object.freeze({
  input: "",
  outputDirectory: "",
  operation: "transcode",
  container: "mov",
  videoCodec: "copy",
  audioCodec: "copy",
  mapAll: true,
  preserveMetadata: true,
  overwrite: false,
  startTime: "",
  duration: "",
  videoStreamIndex: "0",
  audioStreamIndex: "0",
  subtitleStreamIndex: "0",
  videoBitrate: "",
  crf: "20",
  frameRate: "",
  width: "",
  height: "",
  scalingAlgorithm: "lanczos",
  pixelFormat: "",
  preset: "medium",
  videoProfile: "",
  aspectRatio: "",
  crop: "",
  rotation: "none",
  flipHorizontal: false,
  flipVertical: false,
  deinterlace: false,
  fastStart: true,
  speed: 1,
  audioBitrate: "192k",
  sampleRate: "",
  channels: "",
  volume: "",
  loudnessNormalization: false,
  gifFps: 12,
  gifWidth: 720,
});

/** The number fields: their default (restored for an empty entry) and minimum. */
export const numberFields = {
  speed: { fallback: 1, min: 0.25 },
  gifFps: { fallback: 12, min: 1 },
  gifWidth: { fallback: 720, min: 16 },
} as const;

export type NumberFieldName = keyof typeof numberFields;

/** What a number field holds after it loses focus: its default for no number, else at least its minimum. */
export function committedNumberValue(field: NumberFieldName, value: number | null): number {
  const { fallback, min } = numberFields[field];
  if (value === null || !Number.isFinite(value)) return fallback;
  return value < min ? min : value;
}

/** The container is moved to the operation's first one when the operation lists others only. */
export function reconcileContainer<T extends { container: string }>(form: T, operation: MediaOperation): T {
  const list = containersByOperation[operation];
  if (!list || list.includes(form.container)) return form;
  return { ...form, container: list[0] };
}

/** "copy" always; another codec only while the encoder list is empty or names it. */
export function codecChoices(choices: readonly string[], encoders: readonly string[]): string[] {
  return choices.filter((c) => c === "copy" || encoders.length === 0 || encoders.includes(c));
}

export const shows = {
  operationSelect: (page: MediaPage) => tabOperations[page].length > 1,
  container: (op: MediaOperation) => containersByOperation[op] !== undefined,
  videoCodec: (op: MediaOperation) => op === "transcode" || op === "remux",
  audioCodec: (op: MediaOperation) => op === "transcode" || op === "remux" || op === "audio",
  gif: (op: MediaOperation) => op === "gif",
  /** The form field of the stream index shown for the operation, if any. */
  streamIndex: (op: MediaOperation): "videoStreamIndex" | "audioStreamIndex" | "subtitleStreamIndex" | null =>
    op === "video-extract"
      ? "videoStreamIndex"
      : op === "audio"
        ? "audioStreamIndex"
        : op === "subtitle-extract"
          ? "subtitleStreamIndex"
          : null,
};

/** Whether a dropped scan takes subtitle files. */
export function includeSubtitlesFor(page: MediaPage, operation: MediaOperation): boolean {
  return page === "pr-compatible" || operation === "subtitle-extract";
}

/** The list with the new paths appended in order, those already listed (or repeated) left out. */
export function appendInputs(list: readonly string[], paths: readonly string[]): string[] {
  const seen = new Set(list);
  const out = [...list];
  for (const p of paths) {
    if (seen.has(p)) continue;
    seen.add(p);
    out.push(p);
  }
  return out;
}

/** The paths of an open-dialog answer: a list, one path or nothing. */
export function dialogPaths(answer: unknown): string[] {
  if (typeof answer === "string") return answer ? [answer] : [];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string" && p !== "");
  return [];
}

/** The text after the last slash or backslash. */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

/** The last folder name before the file name; empty when the path has no separator. */
export function folderNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return "";
  const parent = path.slice(0, cut);
  const prev = Math.max(parent.lastIndexOf("/"), parent.lastIndexOf("\\"));
  return parent.slice(prev + 1);
}

/** What the page keeps under "media.form": every field but `input`, with the current operation. */
export function storedMediaForm(form: MediaForm, operation: MediaOperation): Record<string, unknown> {
  return { ...withoutFields(form, ["input"]), operation };
}

export function previewIntent(form: MediaForm, operation: MediaOperation, inputs: readonly string[]): TaskIntent {
  return { type: "form", data: { ...form, operation, input: inputs[0] ?? "" } };
}

export type MediaSubmission =
  | { command: "media_submit"; inputs: string[]; intent: TaskIntent }
  | { command: "media_pr_submit"; inputs: string[]; outputDirectory: string | null };

/** What a press of "Add to task queue" sends. */
export function mediaSubmission(
  expertText: string | null,
  page: MediaPage,
  form: MediaForm,
  operation: MediaOperation,
  inputs: readonly string[],
): MediaSubmission {
  if (expertText !== null) {
    return {
      command: "media_submit",
      inputs: [],
      intent: { type: "manual", data: { argv: parseManualArgv(expertText) } },
    };
  }
  if (page === "pr-compatible") {
    const folder = form.outputDirectory.trim();
    return { command: "media_pr_submit", inputs: [...inputs], outputDirectory: folder === "" ? null : folder };
  }
  return {
    command: "media_submit",
    inputs: [...inputs],
    intent: { type: "form", data: { ...form, operation, input: "" } },
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export interface MediaInitialState {
  inputs: string[];
  form: MediaForm;
  operation: MediaOperation;
  expertText: string | null;
}

/** The page's state when it mounts on a tab, from its seed or the saved form. */
export function initialMediaState(seed: TaskSeed | null, page: MediaPage): MediaInitialState {
  const intent = seed?.task.intent;
  const s = intent?.type === "form" && isObject(intent.data) ? intent.data : null;
  const pr = s !== null && s.prCompatible === true;
  let inputs: string[] = [];
  let form: MediaForm;
  if (s === null) {
    form = loadStoredForm<MediaForm>(MEDIA_FORM_KEY, { ...mediaDefaults });
  } else if (pr) {
    form = {
      ...loadStoredForm<MediaForm>(MEDIA_FORM_KEY, { ...mediaDefaults }),
      outputDirectory: typeof s.outputDirectory === "string" ? s.outputDirectory : "",
    };
  } else {
    form = { ...mediaDefaults, ...s } as MediaForm;
  }
  if (seed?.purpose === "rerun" && s !== null) {
    if (pr) {
      if (typeof s.input === "string") inputs = [s.input];
    } else if (typeof form.input === "string" && form.input !== "") {
      inputs = [form.input];
    }
  }
  const own = tabOperations[page];
  const operation: MediaOperation = pr
    ? "pr-compatible"
    : own.includes(form.operation as MediaOperation)
      ? (form.operation as MediaOperation)
      : own[0];
  const expertText =
    intent?.type === "manual" ? (Array.isArray(intent.data?.argv) ? intent.data.argv : []).join("\n") : null;
  return { inputs, form: reconcileContainer(form, operation), operation, expertText };
}

/** The form after a tab switch: the defaults, the output folder kept, the container fitting the tab. */
export function formForTab(form: MediaForm, page: MediaPage): { form: MediaForm; operation: MediaOperation } {
  const operation = tabOperations[page][0];
  return {
    form: reconcileContainer({ ...mediaDefaults, outputDirectory: form.outputDirectory }, operation),
    operation,
  };
}
