// Records exchanged with the back end, as the interface reads them.
import type { LanguageChoice } from "@/i18n";

export type TaskStatus = "queued" | "running" | "canceling" | "success" | "failed" | "canceled" | "interrupted";

export type Feature = "bilibili" | "network" | "aria2" | "media" | "music";
export type Pool = "download" | "local";
export type LogStream = "stdout" | "stderr" | "system";

export interface TaskProgress {
  percent: number | null;
  detail: string | null;
}

export type TaskIntent = { type: "form"; data: Record<string, unknown> } | { type: "manual"; data: { argv: string[] } };

export interface TaskRecord {
  id: string;
  feature: Feature;
  pool: Pool;
  title: string;
  status: TaskStatus;
  createdAt: string;
  startedAt: string | null;
  finishedAt: string | null;
  tool: string;
  toolVersion: string | null;
  argvRedacted: string[];
  workingDir: string | null;
  outputPaths: string[];
  exitCode: number | null;
  logPath: string | null;
  intent: TaskIntent;
  /** A failed task's cause, in one line (absent in records of older versions). */
  failureReason?: string | null;
  /** Present only while the engine holds a progress for the task. */
  progress?: TaskProgress;
}

export interface TaskLogData {
  taskId: string;
  stream: LogStream;
  line: string;
  seq: number;
}

export type TaskEvent =
  | { type: "changed"; data: TaskRecord }
  | { type: "log"; data: TaskLogData }
  | { type: "progress"; data: { taskId: string; progress: TaskProgress } };

export interface LogEntry {
  stream: LogStream;
  line: string;
  seq: number;
}

export interface PoolDefinition {
  pool: Pool;
  capacity: number;
}

export interface CookieFileSetting {
  alias: string;
  path: string;
}

export type { LanguageChoice };
export type DependencyPreference = "system" | "managed";

export interface AppSettings {
  defaultOutputDirectory: string | null;
  dependencyPreference: DependencyPreference;
  proxy: string | null;
  language: LanguageChoice;
  cookieFiles: CookieFileSetting[];
}

export interface SettingsDraft {
  defaultOutputDirectory: string | null;
  proxy: string | null;
  cookieFiles: CookieFileSetting[];
}

export type ToolName =
  "bbdown" | "yt-dlp" | "aria2" | "musicdl" | "ffmpeg" | "ffprobe" | "mediainfo" | "deno" | "python";

export interface DependencyStatus {
  tool: ToolName;
  label: string;
  available: boolean;
  managedAvailable: boolean;
  systemAvailable: boolean;
  source: "managed" | "system" | null;
  path: string | null;
  version: string | null;
  healthCheckFailed: boolean;
  healthCheckError: string | null;
  installCommand: string | null;
  installShell?: string | null;
  required: boolean;
  installHint: string | null;
}

export interface MirrorDependency {
  tool: ToolName;
  version: string;
  fileName?: string;
  sha256?: string;
  executables?: string[];
  size: number;
  installedVersion?: string | null;
  updateAvailable: boolean;
}

export interface MirrorInstallOutcome {
  tool: ToolName;
  status: "installed" | "skipped" | "failed";
  reason?: string | null;
}

export interface DependencyDownloadProgress {
  tool: ToolName;
  received: number;
  total: number | null;
}

export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  releaseUrl: string;
}

export interface UpdateDownloadProgress {
  received: number;
  total: number | null;
}

export interface CommandPreview {
  display: string;
  argvRedacted: string[];
  argv: string[];
}

export interface TaskIdResponse {
  taskId: string;
}

export interface TaskIdsResponse {
  taskIds: string[];
}

export interface JobIdResponse {
  jobId: string;
}

export interface JobState {
  jobId: string;
  tool: string;
  state: "running" | "completed" | "failed" | "canceled";
  exitCode: number | null;
  message: string;
}

export interface MediaInspection {
  path: string;
  summary: string;
}

export interface TrackerList {
  trackers: string[];
  fetchedAt: string;
  cached: boolean;
}

export interface LoginQrPayload {
  jobId: string;
  dataUrl: string;
}

export interface MusicdlSearchResult {
  index: number;
  songName: string;
  singers: string;
  album: string;
  extension: string;
  fileSize: string;
  fileSizeBytes?: number | null;
  duration: string;
  bitrate?: number | null;
  codec: string;
  sampleRate?: number | null;
  channels?: number | null;
  source: string;
  rootSource: string;
  coverUrl?: string | null;
  lossless: boolean;
}

export interface MusicSearchResultPayload {
  sessionId: string;
  results: MusicdlSearchResult[];
}
