// What a task card shows for a task: its status, bar, buttons, texts and where its output opens.
import type { Icon } from "@phosphor-icons/react";
import {
  CheckCircleIcon,
  CircleNotchIcon,
  ClockIcon,
  LinkBreakIcon,
  ProhibitIcon,
  XCircleIcon,
} from "@phosphor-icons/react";
import type { ProgressColor } from "@/components/ProgressBar";
import {
  createdTimeOf,
  isActiveStatus,
  localDayOf,
  poolOccupancy,
  sortTasksByCreatedAt,
  splitTasksByDay,
  taskMapChange,
} from "@/lib/taskStore";
import type { LogEntry, Pool, TaskRecord, TaskStatus } from "@/lib/types";
import { currentLanguage, uiText } from "@/i18n";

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

const fixedTexts = new Map<string, string>();

/** A card's text without placeholders, looked up once per language (cards are many). */
export function cardText(key: string): string {
  const cacheKey = `${currentLanguage()}\u0000${key}`;
  let text = fixedTexts.get(cacheKey);
  if (text === undefined) {
    text = uiText(key);
    fixedTexts.set(cacheKey, text);
  }
  return text;
}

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

interface IndexCache {
  tasks: Record<string, TaskRecord>;
  index: TaskIndex;
  day: readonly [number, number];
}

let indexCache: IndexCache | null = null;

function sameCounts<T extends object>(a: T, b: T): boolean {
  for (const key in a) if (a[key] !== b[key]) return false;
  return true;
}

function countInto(counters: TaskCounters, status: TaskStatus, sign: 1 | -1): void {
  if (isActiveStatus(status)) counters.active += sign;
  else if (status === "interrupted") counters.interrupted += sign;
  else counters.finished += sign;
  if (status === "failed") counters.failed += sign;
}

/**
 * The index of a map made from the cached one by replacing records without moving them (same ids,
 * same creation times): only the counters and the pool occupancy can differ. Null when it cannot.
 */
function updatedIndex(
  cache: IndexCache,
  tasks: Record<string, TaskRecord>,
  day: readonly [number, number],
): TaskIndex | null {
  const change = taskMapChange(tasks);
  if (!change || change.from !== cache.tasks || day[0] !== cache.day[0] || day[1] !== cache.day[1]) return null;
  const counters = { ...cache.index.counters };
  const occupancy = { ...cache.index.occupancy };
  for (const id of change.ids) {
    const before = Object.hasOwn(change.from, id) ? change.from[id] : undefined;
    const after = Object.hasOwn(tasks, id) ? tasks[id] : undefined;
    if (!before || !after || before.createdAt !== after.createdAt) return null;
    const time = createdTimeOf(after);
    const today = time >= day[0] && time < day[1];
    if (today) {
      countInto(counters, before.status, -1);
      countInto(counters, after.status, 1);
    }
    if (isActiveStatus(before.status)) occupancy[before.pool] = (occupancy[before.pool] ?? 0) - 1;
    if (isActiveStatus(after.status)) occupancy[after.pool] = (occupancy[after.pool] ?? 0) + 1;
  }
  const index = cache.index;
  if (sameCounts(counters, index.counters) && sameCounts(occupancy, index.occupancy)) return index;
  return { ...index, counters, occupancy };
}

/**
 * The page's layout of the task map. A change that moves no task (a new status, a new title)
 * updates the counters from the records it replaced; the lists are built again only when tasks
 * come, go or change their creation time. The same object comes back while nothing it holds
 * changes, so the page does not render again; only the card of that task does.
 */
export function taskIndexOf(tasks: Record<string, TaskRecord>, now?: Date): TaskIndex {
  const day = localDayOf(now ?? new Date());
  if (indexCache && !now) {
    if (indexCache.tasks === tasks) return indexCache.index;
    const updated = updatedIndex(indexCache, tasks, day);
    if (updated) {
      indexCache = { tasks, index: updated, day };
      return updated;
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
  if (!now) indexCache = { tasks, index, day };
  return index;
}

export function poolBar(occupancy: number, capacity: number): { value: number; full: boolean } {
  const full = occupancy >= capacity;
  const value = capacity > 0 ? 100 * Math.min(occupancy / capacity, 1) : 0;
  return { value, full };
}
