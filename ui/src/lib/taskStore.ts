import { create } from "zustand";
import { invoke, listen, type UnlistenFn } from "@/lib/shell";
import type { LogEntry, Pool, TaskEvent, TaskProgress, TaskRecord, TaskStatus } from "@/lib/types";

export const MAX_LOG_LINES = 200;

export const activeTaskStatuses: readonly TaskStatus[] = ["queued", "running", "canceling"];

export function isActiveStatus(status: TaskStatus): boolean {
  return activeTaskStatuses.includes(status);
}

export interface TaskData {
  /** The records as the engine last sent them, without their progress. */
  tasks: Record<string, TaskRecord>;
  /** The last progress of each held task that has one. */
  progress: Record<string, TaskProgress>;
  logs: Record<string, LogEntry[]>;
}

// --- command wrappers ---------------------------------------------------------------------------

export function tasksSnapshot(): Promise<TaskRecord[]> {
  return invoke<TaskRecord[]>("tasks_snapshot", {});
}

export function taskCancel(taskId: string): Promise<void> {
  return invoke("task_cancel", { taskId }).then(() => undefined);
}

export function taskPromote(taskId: string): Promise<void> {
  return invoke("task_promote", { taskId }).then(() => undefined);
}

export function taskDelete(taskIds: string[]): Promise<string[]> {
  return invoke<string[]>("task_delete", { taskIds });
}

export function taskExportDiagnostics(taskId: string, targetPath: string): Promise<void> {
  return invoke("task_export_diagnostics", { taskId, targetPath }).then(() => undefined);
}

export function poolDefinitions(): Promise<{ pool: Pool; capacity: number }[]> {
  return invoke("pool_definitions", {});
}

// --- reducers (pure; an operation that changes nothing returns the same object) ---------------

const held = (tasks: Record<string, TaskRecord>, id: string) => Object.hasOwn(tasks, id);

/** A record without its progress (the store keeps progress apart). */
function withoutProgress(record: TaskRecord): TaskRecord {
  if (!("progress" in record)) return record;
  const rest = { ...record };
  delete rest.progress;
  return rest;
}

/**
 * Task events folded as they arrive, so that applying them costs one copy per map whatever their
 * number: the last record and the last progress of each task, and at most the lines a task keeps.
 */
export class TaskEventBatch {
  readonly changed = new Map<string, TaskRecord>();
  readonly progress = new Map<string, TaskProgress>();
  readonly logs = new Map<string, LogEntry[]>();

  get empty(): boolean {
    return this.changed.size === 0 && this.progress.size === 0 && this.logs.size === 0;
  }

  /** `isHeld` tells whether a task was held before this batch. */
  add(event: TaskEvent, isHeld: (id: string) => boolean): void {
    switch (event?.type) {
      case "changed": {
        const record = event.data;
        if (!record || typeof record.id !== "string") return;
        if (record.progress != null) this.progress.set(record.id, record.progress);
        this.changed.set(record.id, withoutProgress(record));
        return;
      }
      case "log": {
        const { taskId, stream, line, seq } = event.data ?? {};
        if (!this.holds(taskId, isHeld)) return;
        let list = this.logs.get(taskId);
        if (!list) this.logs.set(taskId, (list = []));
        list.push({ stream, line, seq });
        if (list.length >= 2 * MAX_LOG_LINES) list.splice(0, list.length - MAX_LOG_LINES);
        return;
      }
      case "progress": {
        const { taskId, progress } = event.data ?? {};
        if (this.holds(taskId, isHeld)) this.progress.set(taskId, progress);
        return;
      }
      default:
        return;
    }
  }

  private holds(id: string, isHeld: (id: string) => boolean): boolean {
    return typeof id === "string" && (this.changed.has(id) || isHeld(id));
  }
}

/** What turned one task map into the next: its predecessor and the ids added, replaced or removed. */
export interface TaskMapChange {
  from: Record<string, TaskRecord>;
  ids: readonly string[];
}

const changes = new WeakMap<Record<string, TaskRecord>, TaskMapChange>();

/** How a task map came from the previous one, when a reducer made it (derived views update from it). */
export function taskMapChange(tasks: Record<string, TaskRecord>): TaskMapChange | undefined {
  return changes.get(tasks);
}

export function applyTaskBatch<S extends TaskData>(state: S, batch: TaskEventBatch): S {
  let { tasks, progress, logs } = state;
  if (batch.changed.size > 0) {
    tasks = { ...tasks };
    for (const [id, record] of batch.changed) tasks[id] = record;
    changes.set(tasks, { from: state.tasks, ids: [...batch.changed.keys()] });
  }
  if (batch.progress.size > 0) {
    progress = { ...progress };
    for (const [id, value] of batch.progress) if (held(tasks, id)) progress[id] = value;
  }
  if (batch.logs.size > 0) {
    logs = { ...logs };
    for (const [id, lines] of batch.logs) {
      if (!held(tasks, id)) continue;
      const before = logs[id];
      const list = before && lines.length < MAX_LOG_LINES ? before.concat(lines) : lines;
      logs[id] = list.slice(-MAX_LOG_LINES);
    }
  }
  if (tasks === state.tasks && progress === state.progress && logs === state.logs) return state;
  return { ...state, tasks, progress, logs };
}

/** Events applied in their order. */
export function applyTaskEvents<S extends TaskData>(state: S, events: readonly TaskEvent[]): S {
  const batch = new TaskEventBatch();
  for (const event of events) batch.add(event, (id) => held(state.tasks, id));
  return batch.empty ? state : applyTaskBatch(state, batch);
}

export function applyTaskEvent<S extends TaskData>(state: S, event: TaskEvent): S {
  return applyTaskEvents(state, [event]);
}

export function mergeTaskSnapshot<S extends TaskData>(state: S, list: readonly TaskRecord[]): S {
  let tasks: Record<string, TaskRecord> | null = null;
  let progress: Record<string, TaskProgress> | null = null;
  const added: string[] = [];
  for (const record of list) {
    if (!record || typeof record.id !== "string") continue;
    if (held(state.tasks, record.id) || (tasks && held(tasks, record.id))) continue;
    if (!tasks) tasks = { ...state.tasks };
    tasks[record.id] = withoutProgress(record);
    added.push(record.id);
    if (record.progress != null) {
      if (!progress) progress = { ...state.progress };
      progress[record.id] = record.progress;
    }
  }
  if (!tasks) return state;
  changes.set(tasks, { from: state.tasks, ids: added });
  return { ...state, tasks, progress: progress ?? state.progress };
}

export function dropTasks<S extends TaskData>(state: S, ids: readonly string[]): S {
  if (ids.length === 0) return state;
  const tasks = { ...state.tasks };
  const progress = { ...state.progress };
  const logs = { ...state.logs };
  for (const id of ids) {
    delete tasks[id];
    delete progress[id];
    delete logs[id];
  }
  changes.set(tasks, { from: state.tasks, ids: [...new Set(ids)] });
  return { ...state, tasks, progress, logs };
}

export function poolOccupancy(tasks: Record<string, TaskRecord>, pool: Pool): number {
  let count = 0;
  for (const task of Object.values(tasks)) {
    if (task.pool === pool && isActiveStatus(task.status)) count++;
  }
  return count;
}

const activeCounts = new WeakMap<Record<string, TaskRecord>, number>();

/** Counted once per task map, and from the previous map's count when a reducer made it. */
export function activeTaskCount(tasks: Record<string, TaskRecord>): number {
  let count = activeCounts.get(tasks);
  if (count !== undefined) return count;
  const change = changes.get(tasks);
  const base = change && activeCounts.get(change.from);
  if (change && base !== undefined) {
    count = base;
    for (const id of change.ids) {
      const before = change.from[id];
      const after = tasks[id];
      if (before && held(change.from, id) && isActiveStatus(before.status)) count--;
      if (after && held(tasks, id) && isActiveStatus(after.status)) count++;
    }
  } else {
    count = 0;
    for (const id in tasks) if (isActiveStatus(tasks[id].status)) count++;
  }
  activeCounts.set(tasks, count);
  return count;
}

function timeValue(text: string | null | undefined): number {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isNaN(ms) ? -Infinity : ms;
}

const createdTimes = new WeakMap<TaskRecord, number>();

/** The parsed creation time of a record (parsed once per record), -Infinity when it does not parse. */
export function createdTimeOf(task: TaskRecord): number {
  let time = createdTimes.get(task);
  if (time === undefined) {
    time = timeValue(task.createdAt);
    createdTimes.set(task, time);
  }
  return time;
}

const collator = new Intl.Collator();

/** Newest first, by the parsed creation time (texts with offsets or fractions compare right). */
export function sortTasksByCreatedAt(tasks: Record<string, TaskRecord>): TaskRecord[] {
  const keyed = Object.values(tasks).map((task) => ({ task, time: createdTimeOf(task) }));
  keyed.sort((a, b) => {
    const diff = b.time - a.time;
    if (diff !== 0 && !Number.isNaN(diff)) return diff;
    return collator.compare(b.task.createdAt ?? "", a.task.createdAt ?? "");
  });
  return keyed.map((k) => k.task);
}

/** The local calendar day of `now` as [its first millisecond, the next day's first millisecond). */
export function localDayOf(now: Date): readonly [number, number] {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  return [new Date(y, m, d).getTime(), new Date(y, m, d + 1).getTime()];
}

export function splitTasksByDay(
  sorted: readonly TaskRecord[],
  now: Date = new Date(),
): { today: TaskRecord[]; history: TaskRecord[] } {
  const [start, end] = localDayOf(now);
  const today: TaskRecord[] = [];
  const history: TaskRecord[] = [];
  for (const task of sorted) {
    const time = createdTimeOf(task);
    if (time >= start && time < end) today.push(task);
    else history.push(task);
  }
  return { today, history };
}

// --- the store -----------------------------------------------------------------------------------

export interface TaskStoreState extends TaskData {
  init(): Promise<void>;
  cancel(taskId: string): void;
  promote(taskId: string): void;
  remove(taskIds: string[]): Promise<string[]>;
}

let initStarted = false;

// Events wait for the next animation frame and are applied together; a page that draws no frames
// (a hidden window) still gets them within this time.
const FLUSH_FALLBACK_MS = 250;
let pending = new TaskEventBatch();
let frame = 0;
let fallback: ReturnType<typeof setTimeout> | null = null;

function scheduleFlush(): void {
  if (fallback !== null) return;
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(() => flushTaskEvents());
  fallback = setTimeout(() => flushTaskEvents(), FLUSH_FALLBACK_MS);
}

/** Applies the task events received since the last frame at once. */
export function flushTaskEvents(): void {
  if (frame) cancelAnimationFrame(frame);
  if (fallback !== null) clearTimeout(fallback);
  frame = 0;
  fallback = null;
  if (pending.empty) return;
  const batch = pending;
  pending = new TaskEventBatch();
  useTaskStore.setState((s) => applyTaskBatch(s, batch));
}

function receiveTaskEvent(event: TaskEvent): void {
  const { tasks } = useTaskStore.getState();
  pending.add(event, (id) => held(tasks, id));
  scheduleFlush();
}

export const useTaskStore = create<TaskStoreState>()((set) => ({
  tasks: {},
  progress: {},
  logs: {},
  async init() {
    if (initStarted) return;
    initStarted = true;
    let unlisten: UnlistenFn | null = null;
    try {
      unlisten = await listen<TaskEvent>("task-event", (e) => receiveTaskEvent(e.payload));
      const list = await tasksSnapshot();
      // events that came before the answer go first, so that their records win
      flushTaskEvents();
      set((s) => mergeTaskSnapshot(s, Array.isArray(list) ? list : []));
    } catch (error) {
      unlisten?.();
      initStarted = false;
      console.warn("tasks store init failed:", error);
    }
  },
  cancel(taskId) {
    taskCancel(taskId).catch(() => {});
  },
  promote(taskId) {
    taskPromote(taskId).catch(() => {});
  },
  async remove(taskIds) {
    const deleted = await taskDelete(taskIds);
    const ids = Array.isArray(deleted) ? deleted : [];
    flushTaskEvents();
    set((s) => dropTasks(s, ids));
    return ids;
  },
}));

/** Clears the store, its queued events and its init flag (tests). */
export function resetTaskStore(): void {
  initStarted = false;
  if (frame) cancelAnimationFrame(frame);
  if (fallback !== null) clearTimeout(fallback);
  frame = 0;
  fallback = null;
  pending = new TaskEventBatch();
  useTaskStore.setState({ tasks: {}, progress: {}, logs: {} });
}
