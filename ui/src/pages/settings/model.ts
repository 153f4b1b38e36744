// Rules of the settings and dependencies pages that do not need the screen.
import { missingRequired } from "@/lib/dependencies";
import type {
  AppSettings,
  CookieFileSetting,
  DependencyStatus,
  MirrorDependency,
  SettingsDraft,
  ToolName,
} from "@/lib/types";

// --- General page ---------------------------------------------------------------------------------

export interface GeneralFields {
  outputDirectory: string;
  proxy: string;
  cookieRows: readonly CookieFileSetting[];
}

export function fieldsFromSettings(settings: AppSettings): GeneralFields {
  return {
    outputDirectory: settings.defaultOutputDirectory ?? "",
    proxy: settings.proxy ?? "",
    cookieRows: (settings.cookieFiles ?? []).map((f) => ({ alias: f.alias, path: f.path })),
  };
}

const trimmedOrNull = (text: string): string | null => {
  const t = text.trim();
  return t === "" ? null : t;
};

/** What "Save settings" sends: both fields trimmed (null when empty), every cookie row trimmed. */
export function settingsDraft(fields: GeneralFields): SettingsDraft {
  return {
    defaultOutputDirectory: trimmedOrNull(fields.outputDirectory),
    proxy: trimmedOrNull(fields.proxy),
    cookieFiles: fields.cookieRows.map((r) => ({ alias: r.alias.trim(), path: r.path.trim() })),
  };
}

export function isDraftDirty(draft: SettingsDraft, saved: AppSettings): boolean {
  if (draft.defaultOutputDirectory !== (saved.defaultOutputDirectory ?? null)) return true;
  if (draft.proxy !== (saved.proxy ?? null)) return true;
  const savedFiles = saved.cookieFiles ?? [];
  if (draft.cookieFiles.length !== savedFiles.length) return true;
  return draft.cookieFiles.some(
    (row, i) => row.alias !== (savedFiles[i].alias ?? "").trim() || row.path !== (savedFiles[i].path ?? "").trim(),
  );
}

/** Whether a cookie row lacks its alias or its path. */
export function hasIncompleteCookieRow(draft: SettingsDraft): boolean {
  return draft.cookieFiles.some((r) => r.alias === "" || r.path === "");
}

// --- Dependencies page ----------------------------------------------------------------------------

export const toolPurposeKeys: Record<ToolName, string> = {
  bbdown: "deps.purpose.bbdown",
  "yt-dlp": "deps.purpose.ytDlp",
  aria2: "deps.purpose.aria2",
  deno: "deps.purpose.deno",
  ffmpeg: "deps.purpose.ffmpeg",
  ffprobe: "deps.purpose.ffprobe",
  mediainfo: "deps.purpose.mediainfo",
  musicdl: "deps.purpose.musicdl",
  python: "deps.purpose.python",
};

/** The listed tools: ffprobe left out (it comes with FFmpeg), the missing ones first, each group in status order. */
export function toolRows(dependencies: readonly DependencyStatus[]): DependencyStatus[] {
  const listed = dependencies.filter((d) => d.tool !== "ffprobe");
  return [...listed.filter((d) => !d.available), ...listed.filter((d) => d.available)];
}

export type ToolListHeader =
  | { kind: "checking" }
  | { kind: "missing"; count: number }
  | { kind: "updates"; count: number }
  | { kind: "requiredReady" }
  | { kind: "ready" };

/**
 * The header of the tool list. "missing" counts the required tools that are not ready, the same
 * count as the sidebar badge and the start-up notice; optional tools that are missing only keep
 * "All tools ready" from being said.
 */
export function toolListHeader(
  dependencies: readonly DependencyStatus[],
  mirror: readonly MirrorDependency[],
): ToolListHeader {
  if (dependencies.length === 0) return { kind: "checking" };
  const missing = missingRequired(dependencies).length;
  if (missing > 0) return { kind: "missing", count: missing };
  const updates = mirror.filter((m) => m.updateAvailable).length;
  if (updates > 0) return { kind: "updates", count: updates };
  if (toolRows(dependencies).some((d) => !d.available)) return { kind: "requiredReady" };
  return { kind: "ready" };
}

export function toolListOpenByDefault(
  dependencies: readonly DependencyStatus[],
  mirror: readonly MirrorDependency[],
  installing: boolean,
): boolean {
  return installing || toolRows(dependencies).some((d) => !d.available) || mirror.some((m) => m.updateAvailable);
}

export function mirrorEntryOf(mirror: readonly MirrorDependency[], tool: ToolName): MirrorDependency | undefined {
  return mirror.find((m) => m.tool === tool);
}

/** The batch selection by default: listed tools with a mirror package that are missing or have an update. */
export function defaultMirrorSelection(
  rows: readonly DependencyStatus[],
  mirror: readonly MirrorDependency[],
): ToolName[] {
  return rows
    .filter((d) => {
      const entry = mirrorEntryOf(mirror, d.tool);
      return entry !== undefined && (!d.available || entry.updateAvailable);
    })
    .map((d) => d.tool);
}

/** The selected tools in row order. */
export function selectedInRowOrder(rows: readonly DependencyStatus[], selected: ReadonlySet<ToolName>): ToolName[] {
  return rows.map((d) => d.tool).filter((t) => selected.has(t));
}

export function mirrorButtonKey(entry: MirrorDependency, status: DependencyStatus): string {
  if (entry.updateAvailable) return "deps.mirrorUpdate";
  if (status.managedAvailable) return "deps.mirrorReinstall";
  return "deps.mirrorInstall";
}

/** The terminal install button of a row, or null when the row has none. */
export function terminalButtonKeys(status: DependencyStatus): { label: string; aria: string } | null {
  if (!status.installCommand) return null;
  if (status.available && status.systemAvailable) return null;
  return status.healthCheckFailed
    ? { label: "deps.repair", aria: "deps.repairAria" }
    : { label: "deps.install", aria: "deps.installAria" };
}

export function statusBadge(status: DependencyStatus): { variant: "success" | "warning"; key: string } {
  if (status.available)
    return { variant: "success", key: status.source === "managed" ? "deps.managed" : "deps.system" };
  return { variant: "warning", key: status.healthCheckFailed ? "deps.environmentBroken" : "deps.notReady" };
}

/** The version line: the version (or a text key), by availability and health. */
export function versionLine(status: DependencyStatus): { text: string } | { key: string } {
  if (status.available) return status.version ? { text: status.version } : { key: "deps.versionUnknown" };
  return { key: status.healthCheckFailed ? "deps.musicdlEnvironmentBroken" : "deps.notInstalled" };
}

export function pathLine(status: DependencyStatus): { text: string } | { key: string } {
  if (status.available) return status.path ? { text: status.path } : { key: "deps.pathUnknown" };
  return status.installHint ? { text: status.installHint } : { key: "deps.noVersionFound" };
}

/** Bytes in MB with one decimal. */
export function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

export interface MirrorProgressState {
  tool: ToolName;
  received: number;
  total: number | null;
}

/** How a row stands in the running batch. */
export function batchRole(
  tool: ToolName,
  queue: readonly ToolName[],
  installation: MirrorProgressState | null,
): "current" | "queued" | null {
  if (!installation) return null;
  if (installation.tool === tool) return "current";
  const at = queue.indexOf(installation.tool);
  const mine = queue.indexOf(tool);
  return at >= 0 && mine > at ? "queued" : null;
}

export type ProgressPhase =
  { kind: "preparing" } | { kind: "installing" } | { kind: "progress"; received: string; total: string };

export interface MirrorProgressView {
  /** "2/3 · " while the batch has more than one tool, else empty. */
  prefix: string;
  phase: ProgressPhase;
  /** The bar's percent, or null for an indeterminate bar. */
  percent: number | null;
}

export function mirrorProgressView(installation: MirrorProgressState, queue: readonly ToolName[]): MirrorProgressView {
  const { received, total } = installation;
  const position = queue.indexOf(installation.tool);
  const prefix = queue.length > 1 && position >= 0 ? `${position + 1}/${queue.length} · ` : "";
  const known = typeof total === "number" && total > 0;
  const reached = known && received >= (total as number);
  let phase: ProgressPhase;
  if (received <= 0) phase = { kind: "preparing" };
  else if (reached) phase = { kind: "installing" };
  else phase = { kind: "progress", received: megabytes(received), total: known ? megabytes(total as number) : "?" };
  const percent = known && !reached ? Math.min(100, (received / (total as number)) * 100) : null;
  return { prefix, phase, percent };
}

/** The required tools that are not available (the count on the Dependencies tab). */
export function missingRequiredCount(dependencies: readonly DependencyStatus[]): number {
  return dependencies.filter((d) => d.required && !d.available).length;
}
