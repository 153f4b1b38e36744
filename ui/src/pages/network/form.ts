// The web video form: its fields, defaults, storage and the small rules of its controls.
import { initialFeatureState, withoutFields, type InitialFeatureState } from "@/lib/feature/forms";
import type { TaskSeed } from "@/lib/workspaceSessionStore";

export type NetworkMode = "video" | "audio" | "thumbnail" | "subtitles";

export interface NetworkForm {
  url: string;
  cookiesFile: string;
  outputDirectory: string;
  proxy: string;
  playlistItems: string;
  mode: NetworkMode;
  audioFormat: string;
  subtitleLanguages: string;
  noPlaylist: boolean;
  embedMetadata: boolean;
  embedThumbnail: boolean;
  embedSubtitles: boolean;
  format: string;
  outputTemplate: string;
  retries: number;
  concurrentFragments: number;
  writeInfoJson: boolean;
  verbose: boolean;
}

export const defaultNetworkForm: NetworkForm = {
  url: "",
  cookiesFile: "",
  outputDirectory: "",
  proxy: "",
  playlistItems: "",
  mode: "video",
  audioFormat: "best",
  subtitleLanguages: "zh.*,en.*",
  noPlaylist: false,
  embedMetadata: true,
  embedThumbnail: false,
  embedSubtitles: false,
  format: "",
  outputTemplate: "%(title)s [%(id)s].%(ext)s",
  retries: 10,
  concurrentFragments: 4,
  writeInfoJson: false,
  verbose: false,
};

export const NETWORK_FORM_KEY = "network.form";

export const networkModes: readonly { value: NetworkMode; textKey: string }[] = [
  { value: "video", textKey: "network.mode.video" },
  { value: "audio", textKey: "network.mode.audio" },
  { value: "thumbnail", textKey: "network.mode.thumbnail" },
  { value: "subtitles", textKey: "network.mode.subtitles" },
];

export type ProbeKind = "formats" | "metadata";
export type CookieVerification = "idle" | "valid" | "invalid";

export function initialNetworkState(seed: TaskSeed | null): InitialFeatureState<NetworkForm> {
  return initialFeatureState(seed, NETWORK_FORM_KEY, defaultNetworkForm, ["url"]);
}

export function storedNetworkForm(form: NetworkForm): Partial<NetworkForm> {
  return withoutFields(form, ["url"]);
}

/** The number fields: their default when left empty and the least value they keep. */
export const networkNumberFields = {
  retries: { fallback: 10, min: 0 },
  concurrentFragments: { fallback: 4, min: 1 },
} as const;

/**
 * The value a number field gives the form: null (left empty or not a number) puts the default
 * back; a number goes as it is (the field itself raises it to the minimum when left).
 */
export function numberFieldValue(field: keyof typeof networkNumberFields, value: number | null): number {
  return value === null || !Number.isFinite(value) ? networkNumberFields[field].fallback : value;
}

/** Whether a change resets the cookie check: only the URL and the cookie file matter. */
export function touchesCookieCheck(key: keyof NetworkForm): boolean {
  return key === "url" || key === "cookiesFile";
}

/** The last non-empty line of a failure text (its lines trimmed), or null when it has none. */
export function lastFailureLine(text: string): string | null {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l.length > 0);
  return lines.length > 0 ? lines[lines.length - 1] : null;
}

/** The red text of a failed cookie check: the invalid text, then ": " and the failure's last line. */
export function cookieFailureMessage(invalidText: string, failure: string): string {
  const line = lastFailureLine(failure);
  return line === null ? invalidText : `${invalidText}: ${line}`;
}
