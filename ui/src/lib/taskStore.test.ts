import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  MAX_LOG_LINES,
  applyTaskEvent,
  dropTasks,
  mergeTaskSnapshot,
  poolOccupancy,
  resetTaskStore,
  sortTasksByCreatedAt,
  splitTasksByDay,
  useTaskStore,
  type TaskData,
} from "./taskStore";
import { setTransport } from "./shell/transport";
import { createFakeTransport, flush } from "@/test/fakeTransport";
import type { TaskRecord, TaskStatus } from "./types";

function task(id: string, over: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    feature: "network",
    pool: "download",
    title: `Task ${id}`,
    status: "queued",
    createdAt: "2025-03-01T10:00:00Z",
    startedAt: null,
    finishedAt: null,
    tool: "yt-dlp",
    toolVersion: null,
    argvRedacted: [],
    workingDir: null,
    outputPaths: [],
    exitCode: null,
    logPath: null,
    intent: { type: "form", data: {} },
    ...over,
  };
}

const empty = (): TaskData => ({ tasks: {}, logs: {} });

function withTasks(...records: TaskRecord[]): TaskData {
  const state = empty();
  for (const r of records) state.tasks[r.id] = r;
  return state;
}

describe("applyTaskEvent", () => {
  it("adds a changed record for a new id and replaces a held one", () => {
    let s = applyTaskEvent(empty(), { type: "changed", data: task("a") });
    expect(s.tasks.a.status).toBe("queued");
    s = applyTaskEvent(s, { type: "changed", data: task("a", { status: "running" }) });
    expect(s.tasks.a.status).toBe("running");
  });

  it("keeps the held progress when a changed record has none, and replaces it when it has one", () => {
    const held = withTasks(task("a", { status: "running", progress: { percent: 40, detail: "4 MiB" } }));
    const kept = applyTaskEvent(held, { type: "changed", data: task("a", { status: "running", title: "new" }) });
    expect(kept.tasks.a.progress).toEqual({ percent: 40, detail: "4 MiB" });
    expect(kept.tasks.a.title).toBe("new");
    const replaced = applyTaskEvent(held, {
      type: "changed",
      data: task("a", { status: "running", progress: { percent: 60, detail: null } }),
    });
    expect(replaced.tasks.a.progress).toEqual({ percent: 60, detail: null });
  });

  it("drops a log line of an unknown task and keeps the state object", () => {
    const s = withTasks(task("a"));
    const next = applyTaskEvent(s, { type: "log", data: { taskId: "zzz", stream: "stdout", line: "x", seq: 1 } });
    expect(next).toBe(s);
    expect(next.logs).toEqual({});
  });

  it("keeps the last 200 log lines of a task", () => {
    let s = withTasks(task("a"));
    for (let seq = 1; seq <= MAX_LOG_LINES + 1; seq++) {
      s = applyTaskEvent(s, { type: "log", data: { taskId: "a", stream: "stderr", line: `line ${seq}`, seq } });
    }
    expect(s.logs.a).toHaveLength(200);
    expect(s.logs.a[0]).toEqual({ stream: "stderr", line: "line 2", seq: 2 });
    expect(s.logs.a[199].seq).toBe(201);
  });

  it("applies progress only to a held task", () => {
    const s = withTasks(task("a", { status: "running" }));
    const next = applyTaskEvent(s, { type: "progress", data: { taskId: "a", progress: { percent: 5, detail: null } } });
    expect(next.tasks.a.progress).toEqual({ percent: 5, detail: null });
    const same = applyTaskEvent(s, { type: "progress", data: { taskId: "b", progress: { percent: 5, detail: null } } });
    expect(same).toBe(s);
  });

  it("ignores an unknown event type", () => {
    const s = withTasks(task("a"));
    expect(applyTaskEvent(s, { type: "other", data: {} } as never)).toBe(s);
  });
});

describe("mergeTaskSnapshot and dropTasks", () => {
  it("adds only records not yet held; an event-delivered record wins", () => {
    const s = withTasks(task("a", { status: "success" }));
    s.logs.a = [{ stream: "stdout", line: "kept", seq: 1 }];
    const merged = mergeTaskSnapshot(s, [task("a", { status: "running" }), task("b")]);
    expect(merged.tasks.a.status).toBe("success");
    expect(merged.tasks.b).toBeDefined();
    expect(merged.logs).toBe(s.logs);
  });

  it("returns the same state when the snapshot brings nothing new", () => {
    const s = withTasks(task("a"));
    expect(mergeTaskSnapshot(s, [task("a")])).toBe(s);
    expect(mergeTaskSnapshot(s, [])).toBe(s);
  });

  it("removes ids from tasks and logs; an empty list changes nothing", () => {
    const s = withTasks(task("a"), task("b"));
    s.logs.a = [{ stream: "stdout", line: "x", seq: 1 }];
    expect(dropTasks(s, [])).toBe(s);
    const next = dropTasks(s, ["a", "unknown"]);
    expect(Object.keys(next.tasks)).toEqual(["b"]);
    expect(next.logs.a).toBeUndefined();
  });
});

describe("task lists", () => {
  it("counts waiting and running tasks of a pool", () => {
    const statuses: TaskStatus[] = ["queued", "running", "canceling", "success", "failed", "canceled", "interrupted"];
    const tasks = Object.fromEntries(statuses.map((status, i) => [`t${i}`, task(`t${i}`, { status })]));
    tasks.local = task("local", { pool: "local", status: "running" });
    expect(poolOccupancy(tasks, "download")).toBe(3);
    expect(poolOccupancy(tasks, "local")).toBe(1);
  });

  it("sorts by parsed creation time, newest first, not by text", () => {
    const tasks = withTasks(
      task("utc", { createdAt: "2025-03-01T10:00:00Z" }),
      // 09:30 in UTC, later in text than the first
      task("offset", { createdAt: "2025-03-01T11:30:00+02:00" }),
      task("fraction", { createdAt: "2025-03-01T10:00:00.500Z" }),
      task("older", { createdAt: "2024-12-31T23:59:59Z" }),
    ).tasks;
    expect(sortTasksByCreatedAt(tasks).map((t) => t.id)).toEqual(["fraction", "utc", "offset", "older"]);
  });

  it("splits by the local calendar date", () => {
    const now = new Date(2025, 2, 1, 15, 0, 0);
    const todayEarly = new Date(2025, 2, 1, 0, 5, 0).toISOString();
    const yesterdayLate = new Date(2025, 1, 28, 23, 55, 0).toISOString();
    const list = [task("a", { createdAt: todayEarly }), task("b", { createdAt: yesterdayLate }), task("c", { createdAt: "bad" })];
    const { today, history } = splitTasksByDay(list, now);
    expect(today.map((t) => t.id)).toEqual(["a"]);
    expect(history.map((t) => t.id)).toEqual(["b", "c"]);
  });
});

describe("useTaskStore", () => {
  beforeEach(() => resetTaskStore());
  afterEach(() => vi.restoreAllMocks());

  it("subscribes before asking the snapshot, and lets event data win", async () => {
    const fake = createFakeTransport();
    fake.answers.set("tasks_snapshot", () => {
      // an event that overtakes the snapshot's answer
      fake.emit("task-event", { type: "changed", data: task("a", { status: "running" }) });
      return [task("a", { status: "queued" }), task("b")];
    });
    setTransport(fake);
    await useTaskStore.getState().init();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "tasks_snapshot"]);
    expect(fake.calls[0].args.event).toBe("task-event");
    expect(useTaskStore.getState().tasks.a.status).toBe("running");
    expect(useTaskStore.getState().tasks.b).toBeDefined();
    fake.emit("task-event", { type: "log", data: { taskId: "b", stream: "stdout", line: "hi", seq: 1 } });
    expect(useTaskStore.getState().logs.b).toEqual([{ stream: "stdout", line: "hi", seq: 1 }]);
  });

  it("runs init once; after a failed init a second init subscribes again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fake = createFakeTransport({ tasks_snapshot: () => Promise.reject("engine gone") });
    setTransport(fake);
    await useTaskStore.getState().init();
    expect(warn).toHaveBeenCalledWith("tasks store init failed:", "engine gone");
    expect(fake.listeners("task-event")).toEqual([]);
    fake.answers.set("tasks_snapshot", []);
    await Promise.all([useTaskStore.getState().init(), useTaskStore.getState().init()]);
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|listen")).toHaveLength(2);
    expect(fake.listeners("task-event")).toHaveLength(1);
  });

  it("removes only the ids the back end deleted", async () => {
    const fake = createFakeTransport({
      tasks_snapshot: [task("done", { status: "success" }), task("busy", { status: "running" })],
      task_delete: (args: Record<string, unknown>) => (args.taskIds as string[]).filter((id) => id === "done"),
    });
    setTransport(fake);
    await useTaskStore.getState().init();
    const deleted = await useTaskStore.getState().remove(["done", "busy"]);
    expect(deleted).toEqual(["done"]);
    expect(Object.keys(useTaskStore.getState().tasks)).toEqual(["busy"]);
  });

  it("rejects remove with the command's text and changes nothing", async () => {
    const fake = createFakeTransport({ tasks_snapshot: [task("a", { status: "failed" })], task_delete: () => Promise.reject("boom") });
    setTransport(fake);
    await useTaskStore.getState().init();
    await expect(useTaskStore.getState().remove(["a"])).rejects.toBe("boom");
    expect(useTaskStore.getState().tasks.a).toBeDefined();
  });

  it("cancels and promotes without waiting or changing state", async () => {
    const fake = createFakeTransport({ task_cancel: null, task_promote: () => Promise.reject("ignored") });
    setTransport(fake);
    const before = useTaskStore.getState();
    before.cancel("x");
    before.promote("y");
    await flush();
    expect(fake.calls).toEqual([
      { cmd: "task_cancel", args: { taskId: "x" } },
      { cmd: "task_promote", args: { taskId: "y" } },
    ]);
    expect(useTaskStore.getState().tasks).toBe(before.tasks);
  });
});
