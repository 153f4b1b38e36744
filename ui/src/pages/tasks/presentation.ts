// What a task card shows for a task: its status, bar, buttons, texts and where its output opens.
import type { Icon } from "@phosphor-icons/react";
import { CheckCircleIcon, CircleNotchIcon, ClockIcon, LinkBreakIcon, ProhibitIcon, XCircleIcon } from "@phosphor-icons/react";
import type { ProgressColor } from "@/components/ProgressBar";
import { isActiveStatus, poolOccupancy, sortTasksByCreatedAt, splitTasksByDay } from "@/lib/taskStore";
import type { LogEntry, Pool, TaskRecord, TaskStatus } from "@/lib/types";

export type Tone = "muted" | "warning" | "success" | "destructive";

export interface StatusLook {
  textKey: string;
  tone: Tone;
  icon: Icon;
  spinning: boolean;
}

export const statusLooks: Record<TaskStatus, StatusLook> = {
  queued: { textKey: "tasks.status.queued", tone: "muted", icon: ClockIcon, spinning: false },
  running: { textKey: "tasks.status.running", tone: "warning", icon: CircleNotchIcon, spinning: true },
  canceling: { textKey: "tasks.status.canceling", tone: "warning", icon: CircleNotchIcon, spinning: true },
  success: { textKey: "tasks.status.success", tone: "success", icon: CheckCircleIcon, spinning: false },
  failed: { textKey: "tasks.status.failed", tone: "destructive", icon: XCircleIcon, spinning: false },
  canceled: { textKey: "tasks.status.canceled", tone: "muted", icon: ProhibitIcon, spinning: false },
  interrupted: { textKey: "tasks.status.interrupted", tone: "warning", icon: LinkBreakIcon, spinning: false },
};

export const finishedStatuses: readonly TaskStatus[] = ["success", "failed", "canceled", "interrupted"];

export function isFinishedStatus(status: TaskStatus): boolean {
  return finishedStatuses.includes(status);
}

export interface BarLook {
  value: number;
  indeterminate: boolean;
  color: ProgressColor;
}

/** The card's progress bar, or null when the status shows none. */
export function progressBarOf(task: Pick<TaskRecord, "status" | "progress">): BarLook | null {
  const percent = task.progress?.percent;
  const known = typeof percent === "number" && Number.isFinite(percent);
  switch (task.status) {
    case "running":
    case "canceling":
      return { value: known ? percent : 0, indeterminate: !known, color: "warning" };
    case "success":
      return { value: 100, indeterminate: false, color: "success" };
    case "failed":
      return { value: known ? percent : 100, indeterminate: false, color: "destructive" };
    case "interrupted":
      return known ? { value: percent, indeterminate: false, color: "warning" } : null;
    case "canceled":
      return known ? { value: percent, indeterminate: false, color: "muted" } : null;
    default:
      return null;
  }
}

export type CardAction = "reuse" | "cancel" | "rerun" | "openLog" | "exportDiagnostics" | "openOutput" | "delete";

/** The header buttons of a card, in their order. `canRerun` is false when the page gives no Rerun. */
export function cardActions(task: TaskRecord, canRerun = task.feature !== "music"): CardAction[] {
  const actions: CardAction[] = [];
  const finished = isFinishedStatus(task.status);
  if (task.intent?.type === "form") actions.push("reuse");
  if (task.status === "queued" || task.status === "running") actions.push("cancel");
  if (task.status === "interrupted" && task.feature !== "music" && canRerun) actions.push("rerun");
  if (task.logPath) actions.push("openLog");
  if (finished) actions.push("exportDiagnostics");
  if (outputTarget(task, "")) actions.push("openOutput");
  if (finished) actions.push("delete");
  return actions;
}

export type OutputTarget = { kind: "open"; path: string } | { kind: "reveal"; path: string };

/**
 * Where "Open output location" goes: the working folder when there is no output path; a media
 * task's file revealed in its folder; any other output path opened as a folder.
 */
export function outputTarget(
  task: Pick<TaskRecord, "feature" | "outputPaths" | "workingDir">,
  userAgent: string,
): OutputTarget | null {
  const first = Array.isArray(task.outputPaths) ? task.outputPaths[0] : undefined;
  if (!first) return task.workingDir ? { kind: "open", path: task.workingDir } : null;
  if (task.feature === "media") return { kind: "reveal", path: first };
  if (first.endsWith("\\") || first.endsWith("/")) return { kind: "open", path: first };
  return { kind: "open", path: first + (/windows/i.test(userAgent) ? "\\" : "/") };
}

export function commandLineOf(task: Pick<TaskRecord, "tool" | "argvRedacted">): string {
  return [task.tool, ...(Array.isArray(task.argvRedacted) ? task.argvRedacted : [])].join(" ");
}

export function interruptedTextKey(task: Pick<TaskRecord, "startedAt">): string {
  return task.startedAt ? "tasks.interruptedAfterStart" : "tasks.interruptedBeforeStart";
}

export const FAILED_TAIL_LINES = 10;

/** The last lines of a failed task's log, or null when there is nothing to show. */
export function failedTail(logs: readonly LogEntry[] | undefined): string | null {
  if (!logs || logs.length === 0) return null;
  return logs
    .slice(-FAILED_TAIL_LINES)
    .map((entry) => entry.line)
    .join("\n");
}

/**
 * The task whose title takes the focus after a delete: the first one after the first sent id
 * (in the order before the delete) that was not sent and is still held, else the nearest before it.
 */
export function focusAfterDelete(
  sortedIds: readonly string[],
  sent: readonly string[],
  isHeld: (id: string) => boolean,
): string | null {
  const sentSet = new Set(sent);
  const position = sortedIds.findIndex((id) => sentSet.has(id));
  if (position < 0) return null;
  const candidate = (id: string) => !sentSet.has(id) && isHeld(id);
  for (let i = position + 1; i < sortedIds.length; i++) if (candidate(sortedIds[i])) return sortedIds[i];
  for (let i = position - 1; i >= 0; i--) if (candidate(sortedIds[i])) return sortedIds[i];
  return null;
}

export interface TaskCounters {
  active: number;
  interrupted: number;
  finished: number;
  failed: number;
}

export function countTasks(tasks: readonly Pick<TaskRecord, "status">[]): TaskCounters {
  const counters: TaskCounters = { active: 0, interrupted: 0, finished: 0, failed: 0 };
  for (const task of tasks) {
    if (isActiveStatus(task.status)) counters.active++;
    else if (task.status === "interrupted") counters.interrupted++;
    else counters.finished++;
    if (task.status === "failed") counters.failed++;
  }
  return counters;
}

/** Everything the page lays out, without the records themselves (each card reads its own). */
export interface TaskIndex {
  sorted: string[];
  today: string[];
  history: string[];
  counters: TaskCounters;
  occupancy: Record<Pool, number>;
}

let indexCache: { tasks: Record<string, TaskRecord>; index: TaskIndex } | null = null;

/** Whether two task maps hold the same ids with the same creation times, statuses and pools. */
function sameLayout(a: Record<string, TaskRecord>, b: Record<string, TaskRecord>): boolean {
  let count = 0;
  for (const id in b) {
    const x = a[id];
    const y = b[id];
    if (!x || x.createdAt !== y.createdAt || x.status !== y.status || x.pool !== y.pool) return false;
    count++;
  }
  for (const _ in a) count--;
  return count === 0;
}

/**
 * The page's layout of the task map. Log and progress events leave the layout alone, so the same
 * object comes back and the page does not render again; only the card of that task does.
 */
export function taskIndexOf(tasks: Record<string, TaskRecord>, now?: Date): TaskIndex {
  if (indexCache && !now) {
    if (indexCache.tasks === tasks) return indexCache.index;
    if (sameLayout(indexCache.tasks, tasks)) {
      indexCache = { tasks, index: indexCache.index };
      return indexCache.index;
    }
  }
  const sorted = sortTasksByCreatedAt(tasks);
  const { today, history } = splitTasksByDay(sorted, now);
  const index: TaskIndex = {
    sorted: sorted.map((t) => t.id),
    today: today.map((t) => t.id),
    history: history.map((t) => t.id),
    counters: countTasks(today),
    occupancy: { download: poolOccupancy(tasks, "download"), local: poolOccupancy(tasks, "local") },
  };
  if (!now) indexCache = { tasks, index };
  return index;
}

export function poolBar(occupancy: number, capacity: number): { value: number; full: boolean } {
  const full = occupancy >= capacity;
  const value = capacity > 0 ? 100 * Math.min(occupancy / capacity, 1) : 0;
  return { value, full };
}
