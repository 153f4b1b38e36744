import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { TooltipProvider } from "@/components/Tooltip";
import { notifications } from "@/lib/notifications";
import { setTransport } from "@/lib/shell/transport";
import {
  applyTaskEvent,
  dropTasks,
  mergeTaskSnapshot,
  resetTaskStore,
  useTaskStore,
  type TaskData,
} from "@/lib/taskStore";
import type { TaskRecord, TaskStatus } from "@/lib/types";
import { createFakeTransport, flush, type FakeTransport } from "@/test/fakeTransport";
import { TaskCenterPage } from "./TaskCenterPage";
import {
  cardActions,
  countTasks,
  failedTail,
  focusAfterDelete,
  outputTarget,
  poolBar,
  progressBarOf,
  taskIndexOf,
  type CardAction,
} from "./presentation";
import { diagnosticsFileName } from "./actions";

const TODAY = new Date().toISOString();
const settle = () => (vi.isFakeTimers() ? vi.advanceTimersByTimeAsync(0) : flush());
const OLD = "2024-01-02T03:04:05Z";
const ago = (ms: number) => new Date(Date.now() - ms).toISOString();

function task(id: string, over: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    feature: "network",
    pool: "download",
    title: `Task ${id}`,
    status: "queued",
    createdAt: TODAY,
    startedAt: null,
    finishedAt: null,
    tool: "yt-dlp",
    toolVersion: null,
    argvRedacted: ["--newline", "https://example.com/v?x=***"],
    workingDir: null,
    outputPaths: [],
    exitCode: null,
    logPath: null,
    intent: { type: "form", data: {} },
    ...over,
  };
}

const manual = { type: "manual" as const, data: { argv: ["-x"] } };
const statuses: TaskStatus[] = ["queued", "running", "canceling", "success", "failed", "canceled", "interrupted"];

describe("card buttons", () => {
  // [status, feature, intent, logPath, output, expected]
  const table: [TaskStatus, TaskRecord["feature"], "form" | "manual", boolean, boolean, CardAction[]][] = [
    ["queued", "network", "form", false, false, ["reuse", "cancel"]],
    ["running", "network", "form", true, true, ["reuse", "cancel", "openLog", "openOutput"]],
    ["canceling", "network", "form", true, false, ["reuse", "openLog"]],
    ["success", "network", "form", true, true, ["reuse", "openLog", "exportDiagnostics", "openOutput", "delete"]],
    ["failed", "bilibili", "manual", true, false, ["openLog", "exportDiagnostics", "delete"]],
    ["canceled", "aria2", "form", false, false, ["reuse", "exportDiagnostics", "delete"]],
    ["interrupted", "media", "manual", false, true, ["rerun", "exportDiagnostics", "openOutput", "delete"]],
    ["interrupted", "music", "form", true, false, ["reuse", "openLog", "exportDiagnostics", "delete"]],
    [
      "interrupted",
      "network",
      "form",
      true,
      true,
      ["reuse", "rerun", "openLog", "exportDiagnostics", "openOutput", "delete"],
    ],
  ];
  it.each(table)(
    "%s %s task with a %s intent (log %s, output %s)",
    (status, feature, intent, log, output, expected) => {
      const t = task("a", {
        status,
        feature,
        intent: intent === "form" ? { type: "form", data: {} } : manual,
        logPath: log ? "/data/logs/a.log" : null,
        outputPaths: output ? ["/out"] : [],
      });
      expect(cardActions(t)).toEqual(expected);
    },
  );

  it("offers no rerun when the page gives none", () => {
    expect(cardActions(task("a", { status: "interrupted" }), false)).not.toContain("rerun");
  });

  it("covers every status with a cancel rule", () => {
    for (const status of statuses) {
      const has = cardActions(task("a", { status })).includes("cancel");
      expect(has).toBe(status === "queued" || status === "running");
    }
  });
});

describe("progress bar", () => {
  it.each([
    ["queued", undefined, null],
    ["running", undefined, { value: 0, indeterminate: true, color: "warning" }],
    ["running", { percent: null, detail: "x" }, { value: 0, indeterminate: true, color: "warning" }],
    ["running", { percent: 42, detail: null }, { value: 42, indeterminate: false, color: "warning" }],
    ["canceling", { percent: 10, detail: null }, { value: 10, indeterminate: false, color: "warning" }],
    ["success", undefined, { value: 100, indeterminate: false, color: "success" }],
    ["failed", undefined, { value: 100, indeterminate: false, color: "destructive" }],
    ["failed", { percent: 30, detail: null }, { value: 30, indeterminate: false, color: "destructive" }],
    ["interrupted", undefined, null],
    ["interrupted", { percent: 55, detail: null }, { value: 55, indeterminate: false, color: "warning" }],
    ["canceled", { percent: null, detail: null }, null],
    ["canceled", { percent: 20, detail: null }, { value: 20, indeterminate: false, color: "muted" }],
  ] as const)("%s with %o", (status, progress, bar) => {
    expect(progressBarOf({ status, progress: progress as TaskRecord["progress"] })).toEqual(bar);
  });
});

describe("output location", () => {
  it.each([
    [{ feature: "network", outputPaths: [], workingDir: null }, "Linux", null],
    [{ feature: "network", outputPaths: [], workingDir: "/w" }, "Linux", { kind: "open", path: "/w" }],
    [{ feature: "media", outputPaths: ["/o/a.mp4"], workingDir: "/w" }, "Linux", { kind: "reveal", path: "/o/a.mp4" }],
    [{ feature: "network", outputPaths: ["/o"], workingDir: null }, "X11; Linux", { kind: "open", path: "/o/" }],
    [
      { feature: "aria2", outputPaths: ["C:\\dl"], workingDir: null },
      "Windows NT 10.0",
      { kind: "open", path: "C:\\dl\\" },
    ],
    [
      { feature: "aria2", outputPaths: ["C:\\dl\\"], workingDir: null },
      "Windows NT 10.0",
      { kind: "open", path: "C:\\dl\\" },
    ],
    [{ feature: "music", outputPaths: ["/o/"], workingDir: null }, "Windows", { kind: "open", path: "/o/" }],
  ] as const)("%o on %s", (t, ua, expected) => {
    expect(outputTarget(t as unknown as TaskRecord, ua)).toEqual(expected);
  });
});

describe("page rules", () => {
  it("finds the focus after a delete: after the first sent one, else the nearest before", () => {
    const order = ["a", "b", "c", "d", "e"];
    const all = () => true;
    expect(focusAfterDelete(order, ["b"], all)).toBe("c");
    expect(focusAfterDelete(order, ["d", "b"], all)).toBe("c");
    expect(focusAfterDelete(order, ["b", "c"], (id) => id !== "d")).toBe("e");
    expect(focusAfterDelete(order, ["d", "e"], all)).toBe("c");
    expect(focusAfterDelete(order, ["c", "d", "e"], (id) => id !== "b")).toBe("a");
    expect(focusAfterDelete(order, ["a", "b", "c", "d", "e"], all)).toBeNull();
    expect(focusAfterDelete(order, ["x"], all)).toBeNull();
  });

  it("counts today's tasks; interrupted ones apart from the finished", () => {
    const list = statuses.map((status) => ({ status }));
    expect(countTasks(list)).toEqual({ active: 3, interrupted: 1, finished: 3, failed: 1 });
  });

  it("fills the pool bar and marks it full", () => {
    expect(poolBar(5, 3)).toEqual({ value: 100, full: true });
    expect(poolBar(1, 4)).toEqual({ value: 25, full: false });
    expect(poolBar(0, 0)).toEqual({ value: 0, full: true });
  });

  it("keeps its layout object across log and progress events", () => {
    let state: TaskData = { tasks: {}, progress: {}, logs: {} };
    state = applyTaskEvent(state, { type: "changed", data: task("a", { status: "running" }) });
    state = applyTaskEvent(state, { type: "changed", data: task("b", { createdAt: OLD, status: "success" }) });
    const first = taskIndexOf(state.tasks);
    expect(first.today).toEqual(["a"]);
    expect(first.history).toEqual(["b"]);
    state = applyTaskEvent(state, { type: "progress", data: { taskId: "a", progress: { percent: 3, detail: null } } });
    state = applyTaskEvent(state, { type: "log", data: { taskId: "a", stream: "stdout", line: "x", seq: 1 } });
    expect(taskIndexOf(state.tasks)).toBe(first);
    state = applyTaskEvent(state, { type: "changed", data: task("a", { status: "success" }) });
    const next = taskIndexOf(state.tasks);
    expect(next).not.toBe(first);
    expect(next.counters).toEqual({ active: 0, interrupted: 0, finished: 1, failed: 0 });
  });

  it("updates its counters and pools from the replaced records as a full count would", () => {
    let state: TaskData = { tasks: {}, progress: {}, logs: {} };
    const full = (tasks: Record<string, TaskRecord>) => taskIndexOf({ ...tasks }, new Date());
    state = mergeTaskSnapshot(
      state,
      statuses.map((status, i) =>
        task(`s${i}`, { status, pool: i % 2 ? "local" : "download", createdAt: i % 3 ? TODAY : OLD }),
      ),
    );
    const steps: [string, Partial<TaskRecord>][] = [
      ["s0", { status: "running" }],
      ["s1", { status: "success", pool: "local" }],
      ["s3", { status: "failed" }],
      ["s2", { status: "interrupted", title: "renamed" }],
      ["s2", { status: "interrupted", title: "renamed again" }],
      ["new", { status: "queued" }],
      ["s4", { status: "running", createdAt: ago(5000) }],
    ];
    for (const [id, over] of steps) {
      const held = state.tasks[id] ?? task(id);
      state = applyTaskEvent(state, { type: "changed", data: { ...held, ...over } });
      const index = taskIndexOf(state.tasks);
      const expected = full(state.tasks);
      expect(index.counters).toEqual(expected.counters);
      expect(index.occupancy).toEqual(expected.occupancy);
      expect(index.today).toEqual(expected.today);
      expect(index.history).toEqual(expected.history);
    }
    const before = taskIndexOf(state.tasks);
    state = applyTaskEvent(state, { type: "changed", data: { ...state.tasks.s2, title: "only the title" } });
    expect(taskIndexOf(state.tasks)).toBe(before);
    state = dropTasks(state, ["s0", "new"]);
    expect(taskIndexOf(state.tasks).sorted).toEqual(full(state.tasks).sorted);
  });

  it("tails a failed log at ten lines", () => {
    const logs = Array.from({ length: 25 }, (_, i) => ({
      stream: "stderr" as const,
      line: `line ${i + 1}`,
      seq: i + 1,
    }));
    expect(failedTail(logs)!.split("\n")).toEqual(Array.from({ length: 10 }, (_, i) => `line ${i + 16}`));
    expect(failedTail([])).toBeNull();
    expect(diagnosticsFileName("0123456789abcdef")).toBe("TSY-diagnostics-01234567.txt");
  });
});

describe("TaskCenterPage", () => {
  let fake: FakeTransport;
  let shown: { color?: string; message?: unknown }[];

  beforeEach(() => {
    resetTaskStore();
    shown = [];
    vi.spyOn(notifications, "show").mockImplementation((request) => {
      shown.push({ color: request.color, message: request.message });
      return 1;
    });
    fake = createFakeTransport({
      pool_definitions: [
        { pool: "download", capacity: 3 },
        { pool: "local", capacity: 8 },
      ],
      task_delete: (args: Record<string, unknown>) =>
        (args.taskIds as string[]).filter((id) => !id.startsWith("active")),
      task_cancel: null,
      task_promote: null,
      task_export_diagnostics: null,
      "plugin:dialog|save": null,
    });
    setTransport(fake);
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const hold = (...records: TaskRecord[]) =>
    useTaskStore.setState((s) => records.reduce((acc, r) => applyTaskEvent(acc, { type: "changed", data: r }), s));

  const mount = async () => {
    const props = { onRerun: vi.fn(), onReuse: vi.fn() };
    const view = render(
      <TooltipProvider>
        <TaskCenterPage {...props} />
      </TooltipProvider>,
    );
    await act(settle);
    return { ...view, ...props };
  };

  const card = (id: string) => document.querySelector(`[data-task-id="${id}"]`) as HTMLElement;
  const count = (name: string) => document.querySelector(`[data-counter="${name}"] [data-count]`)!.textContent;

  it("shows counters, full pools and only the empty text without tasks", async () => {
    await mount();
    expect(screen.getByText("No tasks yet. Tasks submitted from feature pages will appear here.")).toBeTruthy();
    expect(count("active")).toBe("0");
    expect(document.querySelectorAll("[data-pool]").length).toBe(2);
    expect(screen.queryByText("Today")).toBeNull();
    act(() => {
      hold(
        ...Array.from({ length: 5 }, (_, i) => task(`d${i}`, { status: i < 3 ? "running" : "queued" })),
        task("f", { status: "failed", pool: "local" }),
        task("i", { status: "interrupted", pool: "local" }),
        task("old", { status: "queued", createdAt: OLD }),
      );
    });
    expect(count("active")).toBe("5");
    expect(count("interrupted")).toBe("1");
    expect(count("finished")).toBe("1");
    expect(document.querySelector("[data-failed-count]")!.textContent).toBe("1 failed");
    const download = document.querySelector('[data-pool="download"]')!;
    expect(download.querySelector("[data-occupancy]")!.textContent).toBe("6/3");
    expect(download.hasAttribute("data-full")).toBe(true);
    expect(document.querySelector('[data-pool="local"] [data-occupancy]')!.textContent).toBe("0/8");
    expect(screen.getByText("Today")).toBeTruthy();
    expect(screen.getByText("History").closest("button")!.getAttribute("aria-expanded")).toBe("false");
    expect(card("old")).toBeNull();
  });

  it("shows the interrupted texts, the failed tail and the aria2 detail; canceling has no cancel", async () => {
    hold(
      task("i1", { status: "interrupted", startedAt: TODAY }),
      task("i2", { status: "interrupted" }),
      task("f", { status: "failed" }),
      task("a", { status: "running", feature: "aria2", progress: { percent: null, detail: "Preparing task" } }),
      task("c", { status: "canceling" }),
    );
    act(() => {
      for (let i = 1; i <= 12; i++)
        useTaskStore.setState((s) =>
          applyTaskEvent(s, { type: "log", data: { taskId: "f", stream: "stderr", line: `err ${i}`, seq: i } }),
        );
    });
    await mount();
    for (const id of ["i1", "i2", "f"]) fireEvent.click(document.getElementById(`task-title-${id}`)!);
    await act(flush);
    expect(card("i1").querySelector("[data-interrupted-text]")!.textContent).toBe(
      "Interrupted in the previous session",
    );
    expect(card("i2").querySelector("[data-interrupted-text]")!.textContent).toBe("Queued but never started");
    expect(card("f").querySelector("[data-failed-tail]")!.textContent).toBe(
      Array.from({ length: 10 }, (_, i) => `err ${i + 3}`).join("\n"),
    );
    expect(card("a").querySelector("[data-progress-detail]")!.textContent).toBe("Preparing task");
    expect(card("c").querySelector('[data-action="cancel"]')).toBeNull();
    expect(card("c").querySelector('[data-status-icon="canceling"]')!.getAttribute("class")).toContain("tsy-spin");
    expect(card("i2").querySelector('[role="progressbar"]')).toBeNull();
  });

  it("cancels and promotes through the store", async () => {
    hold(task("q", { status: "queued" }));
    await mount();
    fireEvent.click(card("q").querySelector('[data-action="cancel"]')!);
    fireEvent.click(document.getElementById("task-title-q")!);
    await act(flush);
    fireEvent.click(within(card("q")).getByText("Move to the top of the queue"));
    await act(flush);
    expect(fake.calls.filter((c) => c.cmd.startsWith("task_"))).toEqual([
      { cmd: "task_cancel", args: { taskId: "q" } },
      { cmd: "task_promote", args: { taskId: "q" } },
    ]);
  });

  it("deletes after the exit animation, moves the focus and tells how many went", async () => {
    vi.useFakeTimers();
    hold(
      task("t1", { status: "success", createdAt: ago(1) }),
      task("t2", { status: "failed", createdAt: ago(2) }),
      task("t3", { status: "success", createdAt: ago(3) }),
    );
    await mount();
    fireEvent.click(card("t2").querySelector('[data-action="delete"]')!);
    // a second press while exiting is ignored
    fireEvent.click(card("t2").querySelector('[data-action="delete"]')!);
    expect(card("t2").getAttribute("data-exiting")).toBe("true");
    expect(fake.calls.some((c) => c.cmd === "task_delete")).toBe(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(280);
    });
    expect(fake.calls.filter((c) => c.cmd === "task_delete")).toEqual([
      { cmd: "task_delete", args: { taskIds: ["t2"] } },
    ]);
    expect(card("t2")).toBeNull();
    expect(document.activeElement?.id).toBe("task-title-t3");
    expect(shown).toEqual([{ color: "green", message: "Deleted 1 task" }]);
  });

  it("warns when nothing could be deleted and shows a failure in red", async () => {
    vi.useFakeTimers();
    hold(task("active1", { status: "failed", createdAt: OLD }), task("x", { status: "success", createdAt: OLD }));
    await mount();
    fireEvent.click(screen.getByText("History"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    fireEvent.click(card("active1").querySelector('[data-action="delete"]')!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(shown.pop()).toEqual({ color: "yellow", message: "No tasks to delete (active tasks cannot be deleted)" });
    expect(card("active1").hasAttribute("data-exiting")).toBe(false);
    fake.answers.set("task_delete", () => {
      throw "Task engine is gone";
    });
    fireEvent.click(card("x").querySelector('[data-action="delete"]')!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(shown.pop()).toEqual({ color: "red", message: "Failed to delete tasks: Task engine is gone" });
    expect(card("x")).not.toBeNull();
  });

  it("arms clear history for three seconds and then deletes the whole history", async () => {
    vi.useFakeTimers();
    hold(task("h1", { status: "success", createdAt: OLD }), task("h2", { status: "running", createdAt: OLD }));
    await mount();
    expect(document.querySelector("[data-clear-history]")).toBeNull();
    fireEvent.click(screen.getByText("History"));
    fireEvent.click(screen.getByText("Clear history"));
    expect(screen.getByText("Confirm (2)")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(screen.getByText("Clear history")).toBeTruthy();
    fireEvent.click(screen.getByText("Clear history"));
    // closing and opening the section disarms
    fireEvent.click(screen.getByText("History"));
    fireEvent.click(screen.getByText("History"));
    expect(screen.getByText("Clear history")).toBeTruthy();
    fireEvent.click(screen.getByText("Clear history"));
    fireEvent.click(screen.getByText("Confirm (2)"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(fake.calls.filter((c) => c.cmd === "task_delete").length).toBe(1);
    expect((fake.calls.find((c) => c.cmd === "task_delete")!.args.taskIds as string[]).sort()).toEqual(["h1", "h2"]);
    expect(shown).toEqual([{ color: "green", message: "Deleted 2 tasks" }]);
  });

  it("exports diagnostics through the save dialog; a cancelled dialog sends nothing", async () => {
    hold(task("0123456789", { status: "failed" }));
    await mount();
    fireEvent.click(card("0123456789").querySelector('[data-action="exportDiagnostics"]')!);
    await act(flush);
    const save = fake.calls.find((c) => c.cmd === "plugin:dialog|save")!;
    expect(save.args).toEqual({
      options: {
        defaultPath: "TSY-diagnostics-01234567.txt",
        filters: [{ name: "Text file", extensions: ["txt"] }],
        title: "Save as",
      },
    });
    expect(fake.calls.some((c) => c.cmd === "task_export_diagnostics")).toBe(false);
    fake.answers.set("plugin:dialog|save", "/tmp/diag.txt");
    fireEvent.click(card("0123456789").querySelector('[data-action="exportDiagnostics"]')!);
    await act(flush);
    await act(flush);
    expect(fake.calls.find((c) => c.cmd === "task_export_diagnostics")!.args).toEqual({
      taskId: "0123456789",
      targetPath: "/tmp/diag.txt",
    });
    expect(shown).toEqual([{ color: "teal", message: "Diagnostics file exported" }]);
    fake.answers.set("task_export_diagnostics", () => {
      throw "Export directory does not exist";
    });
    fireEvent.click(card("0123456789").querySelector('[data-action="exportDiagnostics"]')!);
    await act(flush);
    await act(flush);
    expect(shown.pop()).toEqual({ color: "red", message: "Export directory does not exist" });
  });

  it("opens the log and the output, and names what failed to open", async () => {
    hold(
      task("m", { status: "success", feature: "media", outputPaths: ["/o/a.mp4"], logPath: "/l/m.log" }),
      task("n", { status: "success", outputPaths: ["/o"], logPath: "/l/n.log" }),
    );
    fake.answers.set("plugin:opener|open_path", (args: Record<string, unknown>) => {
      if (args.path === "/l/n.log") throw "No such file or directory (os error 2)";
      return null;
    });
    fake.answers.set("plugin:opener|reveal_item_in_dir", null);
    await mount();
    fireEvent.click(card("m").querySelector('[data-action="openOutput"]')!);
    fireEvent.click(card("m").querySelector('[data-action="openLog"]')!);
    fireEvent.click(card("n").querySelector('[data-action="openOutput"]')!);
    fireEvent.click(card("n").querySelector('[data-action="openLog"]')!);
    await act(flush);
    await act(flush);
    expect(fake.calls.filter((c) => c.cmd.startsWith("plugin:opener"))).toEqual([
      { cmd: "plugin:opener|reveal_item_in_dir", args: { paths: ["/o/a.mp4"] } },
      { cmd: "plugin:opener|open_path", args: { path: "/l/m.log" } },
      { cmd: "plugin:opener|open_path", args: { path: "/o/" } },
      { cmd: "plugin:opener|open_path", args: { path: "/l/n.log" } },
    ]);
    expect(shown).toEqual([
      { color: "red", message: "Failed to open log file: No such file or directory (os error 2)" },
    ]);
  });

  it("hands a task back through Rerun and Reuse; music tasks have no Rerun", async () => {
    hold(task("r", { status: "interrupted" }), task("mu", { status: "interrupted", feature: "music" }));
    const { onRerun, onReuse } = await mount();
    fireEvent.click(card("r").querySelector('[data-action="rerun"]')!);
    fireEvent.click(card("r").querySelector('[data-action="reuse"]')!);
    expect(onRerun.mock.calls[0][0].id).toBe("r");
    expect(onReuse.mock.calls[0][0].id).toBe("r");
    expect(card("mu").querySelector('[data-action="rerun"]')).toBeNull();
  });

  it("renders only the card of a task whose progress changed", async () => {
    hold(task("p1", { status: "running" }), task("p2", { status: "running" }));
    await mount();
    const other = card("p2").querySelector("[data-task-title]");
    act(() => {
      useTaskStore.setState((s) =>
        applyTaskEvent(s, { type: "progress", data: { taskId: "p1", progress: { percent: 50, detail: null } } }),
      );
    });
    expect(card("p1").querySelector('[role="progressbar"]')!.getAttribute("aria-valuenow")).toBe("50");
    expect(card("p2").querySelector("[data-task-title]")).toBe(other);
  });
});
