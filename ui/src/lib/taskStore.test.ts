import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  MAX_LOG_LINES,
  activeTaskCount,
  applyTaskEvent,
  applyTaskEvents,
  dropTasks,
  flushTaskEvents,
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
import type { TaskEvent, TaskRecord, TaskStatus } from "./types";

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

const empty = (): TaskData => ({ tasks: {}, progress: {}, logs: {} });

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
    const held = applyTaskEvent(empty(), {
      type: "changed",
      data: task("a", { status: "running", progress: { percent: 40, detail: "4 MiB" } }),
    });
    const kept = applyTaskEvent(held, { type: "changed", data: task("a", { status: "running", title: "new" }) });
    expect(kept.progress.a).toEqual({ percent: 40, detail: "4 MiB" });
    expect(kept.tasks.a.title).toBe("new");
    const replaced = applyTaskEvent(held, {
      type: "changed",
      data: task("a", { status: "running", progress: { percent: 60, detail: null } }),
    });
    expect(replaced.progress.a).toEqual({ percent: 60, detail: null });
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
    expect(next.progress.a).toEqual({ percent: 5, detail: null });
    expect(next.tasks).toBe(s.tasks);
    const same = applyTaskEvent(s, { type: "progress", data: { taskId: "b", progress: { percent: 5, detail: null } } });
    expect(same).toBe(s);
  });

  it("ignores an unknown event type", () => {
    const s = withTasks(task("a"));
    expect(applyTaskEvent(s, { type: "other", data: {} } as never)).toBe(s);
  });
});

describe("applyTaskEvents", () => {
  // a small deterministic generator, so that a failing sequence can be replayed
  function random(seed: number) {
    return () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
  }

  function events(seed: number, n: number): TaskEvent[] {
    const next = random(seed);
    const ids = ["a", "b", "c"];
    const out: TaskEvent[] = [];
    for (let i = 0; i < n; i++) {
      const id = ids[Math.floor(next() * ids.length)];
      const roll = next();
      if (roll < 0.1) {
        const progress = next() < 0.5 ? { progress: { percent: i, detail: null } } : {};
        out.push({
          type: "changed",
          data: task(id, { status: next() < 0.5 ? "running" : "success", title: `t${i}`, ...progress }),
        });
      } else if (roll < 0.3) {
        out.push({ type: "progress", data: { taskId: id, progress: { percent: i, detail: `d${i}` } } });
      } else {
        out.push({ type: "log", data: { taskId: id, stream: "stdout", line: `line ${i}`, seq: i } });
      }
    }
    return out;
  }

  it.each([1, 2, 3, 4, 5])("gives the state of the events applied one by one (sequence %i)", (seed) => {
    const list = events(seed, 1500);
    const start = withTasks(task("c", { status: "running" }));
    const oneByOne = list.reduce((state, event) => applyTaskEvent(state, event), start);
    const together = applyTaskEvents(start, list);
    expect(together.tasks).toEqual(oneByOne.tasks);
    expect(together.progress).toEqual(oneByOne.progress);
    expect(together.logs).toEqual(oneByOne.logs);
    for (const lines of Object.values(together.logs)) expect(lines.length).toBeLessThanOrEqual(MAX_LOG_LINES);
  });

  it("drops a line that comes before its task's first record, and keeps the one after", () => {
    const line = (seq: number): TaskEvent => ({
      type: "log",
      data: { taskId: "n", stream: "stdout", line: `l${seq}`, seq },
    });
    const next = applyTaskEvents(empty(), [line(1), { type: "changed", data: task("n") }, line(2)]);
    expect(next.logs.n).toEqual([{ stream: "stdout", line: "l2", seq: 2 }]);
  });

  it("counts active tasks from the previous map's count as the full count would", () => {
    let state = empty();
    const check = () => expect(activeTaskCount(state.tasks)).toBe(activeTaskCount({ ...state.tasks }));
    check();
    state = mergeTaskSnapshot(state, [task("a", { status: "running" }), task("b", { status: "success" }), task("c")]);
    check();
    for (const [id, status] of [
      ["a", "success"],
      ["b", "queued"],
      ["d", "running"],
      ["d", "canceling"],
      ["c", "failed"],
    ] as const) {
      state = applyTaskEvent(state, { type: "changed", data: task(id, { status }) });
      check();
    }
    state = dropTasks(state, ["b", "b", "zz"]);
    check();
    expect(activeTaskCount(state.tasks)).toBe(1);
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
    const list = [
      task("a", { createdAt: todayEarly }),
      task("b", { createdAt: yesterdayLate }),
      task("c", { createdAt: "bad" }),
    ];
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
    flushTaskEvents();
    expect(useTaskStore.getState().logs.b).toEqual([{ stream: "stdout", line: "hi", seq: 1 }]);
  });

  it("applies the events of a frame together, keeping the last progress and 200 lines", async () => {
    const fake = createFakeTransport({ tasks_snapshot: [task("a", { status: "running" })] });
    setTransport(fake);
    await useTaskStore.getState().init();
    let notified = 0;
    const stop = useTaskStore.subscribe(() => notified++);
    const before = useTaskStore.getState();
    for (let i = 1; i <= 1000; i++) {
      fake.emit("task-event", { type: "log", data: { taskId: "a", stream: "stdout", line: `l${i}`, seq: i } });
      if (i % 10 === 0)
        fake.emit("task-event", {
          type: "progress",
          data: { taskId: "a", progress: { percent: i / 10, detail: null } },
        });
    }
    expect(useTaskStore.getState()).toBe(before);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    stop();
    const after = useTaskStore.getState();
    expect(notified).toBe(1);
    expect(after.tasks).toBe(before.tasks);
    expect(after.progress.a).toEqual({ percent: 100, detail: null });
    expect(after.logs.a.map((e) => e.seq)).toEqual(Array.from({ length: 200 }, (_, i) => 801 + i));
  });

  it("applies waiting events before a delete, so a deleted task does not come back", async () => {
    const fake = createFakeTransport({
      tasks_snapshot: [task("done", { status: "success" })],
      task_delete: (args: Record<string, unknown>) => args.taskIds,
    });
    setTransport(fake);
    await useTaskStore.getState().init();
    fake.emit("task-event", { type: "changed", data: task("done", { status: "success", title: "renamed" }) });
    fake.emit("task-event", { type: "log", data: { taskId: "done", stream: "stdout", line: "x", seq: 1 } });
    expect(await useTaskStore.getState().remove(["done"])).toEqual(["done"]);
    flushTaskEvents();
    expect(useTaskStore.getState().tasks).toEqual({});
    expect(useTaskStore.getState().logs).toEqual({});
  });

  it("applies events without frames (a hidden window) within a quarter second", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => {});
    try {
      const fake = createFakeTransport({ tasks_snapshot: [task("a", { status: "running" })] });
      setTransport(fake);
      await useTaskStore.getState().init();
      fake.emit("task-event", { type: "changed", data: task("a", { status: "success" }) });
      vi.advanceTimersByTime(249);
      expect(useTaskStore.getState().tasks.a.status).toBe("running");
      vi.advanceTimersByTime(1);
      expect(useTaskStore.getState().tasks.a.status).toBe("success");
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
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
    const fake = createFakeTransport({
      tasks_snapshot: [task("a", { status: "failed" })],
      task_delete: () => Promise.reject("boom"),
    });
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
