import { create } from "zustand";
import { invoke, listen, type UnlistenFn } from "@/lib/shell";
import type { LogEntry, Pool, TaskEvent, TaskRecord, TaskStatus } from "@/lib/types";

export const MAX_LOG_LINES = 200;

export const activeTaskStatuses: readonly TaskStatus[] = ["queued", "running", "canceling"];

export function isActiveStatus(status: TaskStatus): boolean {
  return activeTaskStatuses.includes(status);
}

export interface TaskData {
  tasks: Record<string, TaskRecord>;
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

export function applyTaskEvent<S extends TaskData>(state: S, event: TaskEvent): S {
  switch (event?.type) {
    case "changed": {
      const record = event.data;
      const held = state.tasks[record.id];
      const progress = record.progress ?? held?.progress;
      const next: TaskRecord = progress && !record.progress ? { ...record, progress } : record;
      return { ...state, tasks: { ...state.tasks, [record.id]: next } };
    }
    case "log": {
      const { taskId, stream, line, seq } = event.data;
      if (!state.tasks[taskId]) return state;
      const list = [...(state.logs[taskId] ?? []), { stream, line, seq }];
      const trimmed = list.length > MAX_LOG_LINES ? list.slice(list.length - MAX_LOG_LINES) : list;
      return { ...state, logs: { ...state.logs, [taskId]: trimmed } };
    }
    case "progress": {
      const { taskId, progress } = event.data;
      const held = state.tasks[taskId];
      if (!held) return state;
      return { ...state, tasks: { ...state.tasks, [taskId]: { ...held, progress } } };
    }
    default:
      return state;
  }
}

export function mergeTaskSnapshot<S extends TaskData>(state: S, list: readonly TaskRecord[]): S {
  let tasks: Record<string, TaskRecord> | null = null;
  for (const record of list) {
    if (state.tasks[record.id] || (tasks && tasks[record.id])) continue;
    if (!tasks) tasks = { ...state.tasks };
    tasks[record.id] = record;
  }
  return tasks ? { ...state, tasks } : state;
}

export function dropTasks<S extends TaskData>(state: S, ids: readonly string[]): S {
  if (ids.length === 0) return state;
  const tasks = { ...state.tasks };
  const logs = { ...state.logs };
  for (const id of ids) {
    delete tasks[id];
    delete logs[id];
  }
  return { ...state, tasks, logs };
}

export function poolOccupancy(tasks: Record<string, TaskRecord>, pool: Pool): number {
  let count = 0;
  for (const task of Object.values(tasks)) {
    if (task.pool === pool && isActiveStatus(task.status)) count++;
  }
  return count;
}

let countedTasks: Record<string, TaskRecord> | null = null;
let countedActive = 0;

/** Counted once per task map: log events keep the map, so they cost nothing here. */
export function activeTaskCount(tasks: Record<string, TaskRecord>): number {
  if (tasks === countedTasks) return countedActive;
  let count = 0;
  for (const id in tasks) if (isActiveStatus(tasks[id].status)) count++;
  countedTasks = tasks;
  countedActive = count;
  return count;
}

function timeValue(text: string | null | undefined): number {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isNaN(ms) ? -Infinity : ms;
}

/** Newest first, by the parsed creation time (texts with offsets or fractions compare right). */
export function sortTasksByCreatedAt(tasks: Record<string, TaskRecord>): TaskRecord[] {
  return Object.values(tasks).sort((a, b) => {
    const diff = timeValue(b.createdAt) - timeValue(a.createdAt);
    if (diff !== 0 && !Number.isNaN(diff)) return diff;
    return (b.createdAt ?? "").localeCompare(a.createdAt ?? "");
  });
}

function localDateKey(date: Date): string {
  return `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
}

export function splitTasksByDay(
  sorted: readonly TaskRecord[],
  now: Date = new Date(),
): { today: TaskRecord[]; history: TaskRecord[] } {
  const todayKey = localDateKey(now);
  const today: TaskRecord[] = [];
  const history: TaskRecord[] = [];
  for (const task of sorted) {
    const created = new Date(task.createdAt);
    if (!Number.isNaN(created.getTime()) && localDateKey(created) === todayKey) today.push(task);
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

export const useTaskStore = create<TaskStoreState>()((set) => ({
  tasks: {},
  logs: {},
  async init() {
    if (initStarted) return;
    initStarted = true;
    let unlisten: UnlistenFn | null = null;
    try {
      unlisten = await listen<TaskEvent>("task-event", (e) => set((s) => applyTaskEvent(s, e.payload)));
      const list = await tasksSnapshot();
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
    set((s) => dropTasks(s, ids));
    return ids;
  },
}));

/** Clears the store and its init flag (tests). */
export function resetTaskStore(): void {
  initStarted = false;
  useTaskStore.setState({ tasks: {}, logs: {} });
}
