import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { useCallback, useState } from "react";
import { AdvancedCommandSection } from "@/components/AdvancedCommandSection";
import { commandPanelLabelKeys, commandPanelLabels } from "@/components/CommandPanel";
import { ADD_COOKIE_FILE_VALUE, cookieFileOptions } from "@/components/CookieFileSelect";
import { CopyButton } from "@/components/CopyButton";
import { Button } from "@/components/Button";
import { TooltipProvider } from "@/components/Tooltip";
import { notifications } from "@/lib/notifications";
import { setTransport } from "@/lib/shell/transport";
import type { CommandPreview, TaskIntent, TaskRecord } from "@/lib/types";
import type { TaskSeed } from "@/lib/workspaceSessionStore";
import { workspaceIds } from "@/lib/workspaceSessionStore";
import { missingRequired } from "@/lib/dependencies";
import { handOverWarningKey } from "@/shell/handOver";
import { createFakeTransport } from "@/test/fakeTransport";
import {
  defaultDownloadFolder,
  dependencyLabelsFor,
  initialFeatureState,
  loadStoredForm,
  parseManualArgv,
  resetDefaultDownloadFolderForTests,
  saveStoredForm,
  withoutFields,
} from "./forms";
import { useCommandPreview, type UseCommandPreviewOptions } from "./useCommandPreview";
import { useFeatureForm } from "./useFeatureForm";
import { submissionIntent, submitAvailability } from "./useFeatureSubmission";
import { refusesActivation } from "@/test/buttons";
import { deferred } from "@/test/deferred";

const preview = (argv: string[]): CommandPreview => ({ display: `tool ${argv.join(" ")}`, argvRedacted: argv, argv });

describe("parseManualArgv", () => {
  it.each([
    ["", []],
    ["-f\nbest", ["-f", "best"]],
    ["  --title  \r\n\r\n\tmy video name \n", ["--title", "my video name"]],
    ["a b\n'c d'", ["a b", "'c d'"]],
    ["\n\n   \n", []],
    ["x\ry", ["x\ry"]],
  ])("%j gives %j", (text, argv) => {
    expect(parseManualArgv(text)).toEqual(argv);
  });
});

describe("stored forms", () => {
  const defaults = { url: "", retries: 10, mode: "video" };

  it.each([
    [null, defaults],
    ['{"retries":3,"extra":true}', { ...defaults, retries: 3, extra: true }],
    ["[1,2]", defaults],
    ["not json", defaults],
    ['"text"', defaults],
    ["null", defaults],
    ["42", defaults],
  ])("stored %s loads as %o", (stored, expected) => {
    if (stored !== null) localStorage.setItem("network.form", stored);
    const form = loadStoredForm("network.form", defaults);
    expect(form).toEqual(expected);
    expect(form).not.toBe(defaults);
  });

  it("saves as JSON and ignores storage failures", () => {
    saveStoredForm("aria2.form", { split: 8 });
    expect(localStorage.getItem("aria2.form")).toBe('{"split":8}');
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(() => saveStoredForm("aria2.form", { split: 1 })).not.toThrow();
    expect(loadStoredForm("aria2.form", { split: 5 })).toEqual({ split: 5 });
    setItem.mockRestore();
    getItem.mockRestore();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => saveStoredForm("aria2.form", cyclic)).not.toThrow();
    expect(withoutFields({ url: "u", cookies: "c", retries: 1 }, ["url", "cookies"])).toEqual({ retries: 1 });
  });

  it("starts a page from its seed or from storage", () => {
    localStorage.setItem("network.form", '{"mode":"audio","retries":2}');
    const seed = (purpose: "rerun" | "reuse", intent: TaskIntent): TaskSeed => ({
      purpose,
      task: { intent } as TaskRecord,
    });
    const form = { type: "form" as const, data: { url: "https://x", retries: 5 } };
    expect(initialFeatureState(null, "network.form", defaults, ["url"])).toEqual({
      form: { url: "", retries: 2, mode: "audio" },
      expertText: null,
    });
    expect(initialFeatureState(seed("rerun", form), "network.form", defaults, ["url"])).toEqual({
      form: { url: "https://x", retries: 5, mode: "video" },
      expertText: null,
    });
    expect(initialFeatureState(seed("reuse", form), "network.form", defaults, ["url"]).form.url).toBe("");
    expect(
      initialFeatureState(seed("rerun", { type: "manual", data: { argv: ["-x", "a b"] } }), "network.form", defaults, [
        "url",
      ]),
    ).toEqual({ form: { url: "", retries: 2, mode: "audio" }, expertText: "-x\na b" });
  });
});

describe("defaultDownloadFolder", () => {
  beforeEach(() => resetDefaultDownloadFolderForTests());

  it("asks once per run and joins Tessary", async () => {
    const fake = createFakeTransport({
      "plugin:path|resolve_directory": "/home/u/Downloads",
      "plugin:path|join": (args: Record<string, unknown>) => (args.paths as string[]).join("/"),
    });
    setTransport(fake);
    expect(await defaultDownloadFolder()).toBe("/home/u/Downloads/Tessary");
    expect(await defaultDownloadFolder()).toBe("/home/u/Downloads/Tessary");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:path|resolve_directory", "plugin:path|join"]);
  });

  it("gives null when a step fails, and keeps that answer", async () => {
    const fake = createFakeTransport({ "plugin:path|join": "/x" });
    setTransport(fake);
    expect(await defaultDownloadFolder()).toBeNull();
    fake.answers.set("plugin:path|resolve_directory", "/d");
    expect(await defaultDownloadFolder()).toBeNull();
  });
});

describe("useCommandPreview", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(over: Partial<UseCommandPreviewOptions> = {}) {
    const calls: TaskIntent[] = [];
    const answers: ReturnType<typeof deferred<CommandPreview>>[] = [];
    const runPreview = vi.fn((intent: TaskIntent) => {
      calls.push(intent);
      const d = deferred<CommandPreview>();
      answers.push(d);
      return d.promise;
    });
    let form = { url: "" };
    const onRetain = vi.fn();
    const hook = renderHook(
      (props: Partial<UseCommandPreviewOptions>) => {
        const build = useCallback((): TaskIntent => ({ type: "form", data: { ...form } }), []);
        return useCommandPreview({ active: true, onRetain, buildPreviewIntent: build, runPreview, ...over, ...props });
      },
      { initialProps: {} },
    );
    const edit = (url: string) =>
      act(() => {
        hook.result.current.reviseDraft();
        form = { url };
      });
    const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    return { hook, calls, answers, runPreview, edit, wait, onRetain };
  }

  it("asks once, 150 ms after the last change", async () => {
    const { calls, edit, wait, onRetain } = setup();
    await wait(150);
    expect(calls).toHaveLength(1);
    for (const url of ["h", "ht", "htt", "http"]) {
      edit(url);
      await wait(100);
    }
    expect(calls).toHaveLength(1);
    await wait(49);
    expect(calls).toHaveLength(1);
    await wait(1);
    expect(calls).toHaveLength(2);
    expect(calls[1]).toEqual({ type: "form", data: { url: "http" } });
    expect(onRetain).toHaveBeenCalledTimes(4);
  });

  it("drops an answer that arrives after a newer change and keeps the shown preview meanwhile", async () => {
    const { hook, answers, edit, wait } = setup();
    await wait(150);
    await act(async () => answers[0].resolve(preview(["a"])));
    expect(hook.result.current.preview?.argv).toEqual(["a"]);
    edit("b");
    await wait(150);
    edit("c");
    // the answer for "b" comes after the change to "c"
    await act(async () => answers[1].resolve(preview(["b"])));
    expect(hook.result.current.preview?.argv).toEqual(["a"]);
    await wait(150);
    await act(async () => answers[2].resolve(preview(["c"])));
    expect(hook.result.current.preview?.argv).toEqual(["c"]);
  });

  it("enters expert mode only with a preview of the current revision", async () => {
    const { hook, answers, edit, wait, calls } = setup();
    await wait(150);
    await act(async () => answers[0].resolve(preview(["-f", "best", "https://x/y z"])));
    edit("new");
    act(() => hook.result.current.enterExpert());
    expect(hook.result.current.expertText).toBeNull();
    await wait(150);
    await act(async () => answers[1].resolve(preview(["-g", "https://new"])));
    act(() => hook.result.current.enterExpert());
    expect(hook.result.current.expertText).toBe("-g\nhttps://new");
    // typing in expert mode schedules nothing
    act(() => hook.result.current.setExpertText("-g\nother"));
    await wait(500);
    expect(calls).toHaveLength(2);
    // leaving expert mode is a change and schedules a fresh preview
    act(() => hook.result.current.setExpertText(null));
    await wait(150);
    expect(calls).toHaveLength(3);
  });

  it("shows a failure as the error and clears the result", async () => {
    const { hook, answers, edit, wait } = setup();
    await wait(150);
    await act(async () => answers[0].resolve(preview(["a"])));
    edit("bad");
    await wait(150);
    await act(async () => answers[1].reject("Invalid form data: bad"));
    expect(hook.result.current.preview).toBeNull();
    expect(hook.result.current.previewError).toBe("Invalid form data: bad");
    expect(submitAvailability(null, hook.result.current.preview, false)).toEqual({
      disabled: true,
      waitingForPreview: true,
      blockedBy: null,
    });
    // a failed preview is the reason the button gives
    expect(submitAvailability(null, null, false, "Enter a URL")).toEqual({
      disabled: true,
      waitingForPreview: false,
      blockedBy: "Enter a URL",
    });
    expect(submitAvailability("x", null, false).disabled).toBe(false);
  });

  it("schedules nothing while hidden, and cancels a pending preview on hiding", async () => {
    const { hook, calls, edit, wait } = setup({ active: false });
    await wait(500);
    expect(calls).toHaveLength(0);
    hook.rerender({ active: true });
    await wait(100);
    hook.rerender({ active: false });
    await wait(500);
    expect(calls).toHaveLength(0);
    hook.rerender({ active: true });
    edit("x");
    await wait(150);
    expect(calls).toHaveLength(1);
  });

  it("switches previews off, clearing the last one when asked", async () => {
    const { hook, answers, calls, wait } = setup();
    await wait(150);
    await act(async () => answers[0].resolve(preview(["a"])));
    hook.rerender({ previewDisabled: true });
    await wait(300);
    expect(hook.result.current.preview?.argv).toEqual(["a"]);
    hook.rerender({ previewDisabled: true, clearPreviewWhenDisabled: true });
    expect(hook.result.current.preview).toBeNull();
    expect(hook.result.current.previewError).toBeNull();
    expect(calls).toHaveLength(1);
  });

  it("starts in expert mode with an initial text and restores without counting a change", async () => {
    const { hook, calls, wait, onRetain } = setup({ initialExpertText: "-x" });
    await wait(300);
    expect(calls).toHaveLength(0);
    expect(hook.result.current.expertText).toBe("-x");
    act(() => hook.result.current.restoreExpertText(null));
    expect(hook.result.current.draftRevisionRef.current).toBe(0);
    expect(onRetain).not.toHaveBeenCalled();
  });
});

/** A page built from the framework the way the feature pages are. */
function TestPage({ submit, onSubmitted }: { submit(intent: TaskIntent): Promise<unknown>; onSubmitted(): void }) {
  const [initial] = useState(() => initialFeatureState(null, "test.form", { url: "", retries: 1 }));
  const run = useCallback((intent: TaskIntent) => {
    const url = String((intent.data as Record<string, unknown>).url ?? "");
    return url.startsWith("-") ? Promise.reject("Invalid URL") : Promise.resolve(preview(["--retries", "1", url]));
  }, []);
  const {
    form,
    update,
    command,
    expert,
    submit: send,
    availability,
  } = useFeatureForm({
    active: true,
    onRetain: () => {},
    onSubmitted,
    initial,
    store: (f) => saveStoredForm("test.form", withoutFields(f, ["url"])),
    preview: (f) => run({ type: "form", data: f }),
    send: submit,
    queuedText: () => "Task added to the queue",
  });
  return (
    <TooltipProvider>
      <input aria-label="url" value={form.url} disabled={expert} onChange={(e) => update("url", e.target.value)} />
      <AdvancedCommandSection
        title="Advanced"
        open
        onToggle={() => {}}
        command={command}
        labels={commandPanelLabels(commandPanelLabelKeys.network)}
      />
      <Button disabled={availability.disabled} onClick={() => void send()}>
        Add to Task Queue
      </Button>
    </TooltipProvider>
  );
}

describe("a page on the framework", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("previews, edits the command, submits the form or the expert text, and keeps a draft edited meanwhile", async () => {
    const shown: unknown[] = [];
    vi.spyOn(notifications, "show").mockImplementation((r) => {
      shown.push([r.color, r.message]);
      return 1;
    });
    const pending: ReturnType<typeof deferred<unknown>>[] = [];
    const submit = vi.fn(() => {
      const d = deferred<unknown>();
      pending.push(d);
      return d.promise;
    });
    const onSubmitted = vi.fn();
    render(<TestPage submit={submit} onSubmitted={onSubmitted} />);
    const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    const addButton = () => screen.getByText("Add to Task Queue").closest("button")!;
    expect(screen.getByText("Generating preview…")).toBeTruthy();
    expect(addButton().disabled).toBe(true);
    await wait(150);
    expect(screen.getByText("tool --retries 1")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("url"), { target: { value: "-bad" } });
    await wait(150);
    expect(screen.getByText("Invalid URL")).toBeTruthy();
    expect(addButton().disabled).toBe(true);
    expect(refusesActivation(screen.getByText("Edit command").closest("button")!)).toBe(true);
    fireEvent.change(screen.getByLabelText("url"), { target: { value: "https://v" } });
    await wait(150);
    expect(localStorage.getItem("test.form")).toBe('{"retries":1}');

    // form submission; an edit while it runs keeps the draft
    fireEvent.click(addButton());
    expect(submit).toHaveBeenLastCalledWith({ type: "form", data: { url: "https://v", retries: 1 } });
    fireEvent.change(screen.getByLabelText("url"), { target: { value: "https://w" } });
    await act(async () => pending[0].resolve({ taskId: "t" }));
    expect(shown).toEqual([["green", "Task added to the queue"]]);
    expect(onSubmitted).not.toHaveBeenCalled();
    await wait(150);

    // expert mode: the editor holds the arguments, one per line, and has the focus
    fireEvent.click(screen.getByText("Edit command"));
    const editor = screen.getByLabelText("Command (editable, one argument per line)") as HTMLTextAreaElement;
    expect(editor.value).toBe("--retries\n1\nhttps://w");
    expect(document.activeElement).toBe(editor);
    expect((screen.getByLabelText("url") as HTMLInputElement).disabled).toBe(true);
    fireEvent.change(editor, { target: { value: "--retries\r\n 2 \n\nhttps://w x" } });
    fireEvent.click(addButton());
    expect(submit).toHaveBeenLastCalledWith({ type: "manual", data: { argv: ["--retries", "2", "https://w x"] } });
    await act(async () => pending[1].reject("yt-dlp not found, please install it on the dependencies page first"));
    expect(shown.at(-1)).toEqual(["red", "yt-dlp not found, please install it on the dependencies page first"]);
    fireEvent.click(addButton());
    await act(async () => pending[2].resolve({ taskId: "u" }));
    expect(onSubmitted).toHaveBeenCalledTimes(1);

    // back to the form: the edit button takes the focus again
    fireEvent.click(screen.getByText("Restore form"));
    expect(document.activeElement).toBe(screen.getByText("Edit command").closest("button"));
  });

  it("builds intents from the form or the expert text", () => {
    expect(submissionIntent(null, { url: "u" })).toEqual({ type: "form", data: { url: "u" } });
    expect(submissionIntent("", { url: "u" })).toEqual({ type: "manual", data: { argv: [] } });
  });
});

describe("shared controls", () => {
  it("lists cookie files, the raw path and the add option", () => {
    const saved = [
      { alias: "Main", path: "/c/main.txt" },
      { alias: "Alt", path: "/c/alt.txt" },
    ];
    expect(cookieFileOptions("/c/alt.txt", saved, false).map((o) => o.value)).toEqual(["/c/main.txt", "/c/alt.txt"]);
    expect(cookieFileOptions("/tmp/typed.txt", saved, true)).toEqual([
      { value: "/c/main.txt", label: "Main" },
      { value: "/c/alt.txt", label: "Alt" },
      { value: "/tmp/typed.txt", label: "/tmp/typed.txt", raw: true },
      { value: ADD_COOKIE_FILE_VALUE, label: "Add cookie file in Settings" },
    ]);
    expect(cookieFileOptions("", [], false)).toEqual([]);
  });

  it("shows Copied for two seconds after a copy and restarts on a new copy", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(
      <TooltipProvider>
        <CopyButton text="the text" label="Copy" />
      </TooltipProvider>,
    );
    const button = screen.getByLabelText("Copy");
    await act(async () => fireEvent.click(button));
    expect(writeText).toHaveBeenCalledWith("the text");
    expect(button.getAttribute("data-copied")).toBe("true");
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await act(async () => fireEvent.click(button));
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(button.getAttribute("data-copied")).toBe("true");
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(button.getAttribute("data-copied")).toBeNull();
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    await act(async () => fireEvent.click(button));
    expect(button.getAttribute("data-copied")).toBeNull();
    vi.useRealTimers();
  });

  it("names the missing tools of a page", () => {
    const deps = [
      { tool: "musicdl", label: "musicdl", available: false },
      { tool: "yt-dlp", label: "yt-dlp", available: true },
      { tool: "deno", label: "Deno", available: true },
    ] as never[];
    expect(dependencyLabelsFor("music", deps)).toEqual(["musicdl", "python"]);
    expect(dependencyLabelsFor("network", deps)).toEqual([]);
    expect(dependencyLabelsFor("media", [])).toEqual([]);
  });

  it("names every missing required tool on a page that needs it", () => {
    // the back end's list: these five are required
    const required = new Set(["bbdown", "yt-dlp", "ffmpeg", "mediainfo", "deno"]);
    const tools = ["bbdown", "yt-dlp", "aria2", "musicdl", "ffmpeg", "ffprobe", "mediainfo", "deno", "python"];
    const deps = tools.map((tool) => ({
      tool,
      label: `L-${tool}`,
      available: false,
      required: required.has(tool),
    })) as never[];
    const onPages = new Set(workspaceIds.flatMap((id) => dependencyLabelsFor(id, deps)));
    for (const missing of missingRequired(deps)) expect(onPages.has(missing.label), missing.tool).toBe(true);
  });

  it("warns about manual hand-overs that cannot run as they were", () => {
    const manual = (argv: string[]) => ({ type: "manual" as const, data: { argv } });
    expect(handOverWarningKey({ feature: "aria2", intent: manual(["x"]) })).toBe("aria2.manualRerunUnsupported");
    expect(handOverWarningKey({ feature: "bilibili", intent: manual(["--cookie", "SESSDATA=***"]) })).toBe(
      "bilibili.notice.redactedArgs",
    );
    expect(handOverWarningKey({ feature: "network", intent: manual(["<URL_REDACTED>"]) })).toBe(
      "network.expertRedactedWarning",
    );
    expect(handOverWarningKey({ feature: "network", intent: manual(["-f", "best"]) })).toBeNull();
    expect(handOverWarningKey({ feature: "media", intent: manual(["***"]) })).toBeNull();
    expect(handOverWarningKey({ feature: "aria2", intent: { type: "form", data: {} } })).toBeNull();
  });
});
