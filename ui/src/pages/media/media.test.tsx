import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { TooltipProvider } from "@/components/Tooltip";
import { notifications } from "@/lib/notifications";
import { setTransport } from "@/lib/shell/transport";
import type { TaskIntent, TaskRecord } from "@/lib/types";
import type { TaskSeed } from "@/lib/workspaceSessionStore";
import type { MediaPage as MediaPageId } from "@/lib/navigation";
import { createFakeTransport, type FakeTransport } from "@/test/fakeTransport";
import { MediaPage } from "./MediaPage";
import {
  appendInputs,
  codecChoices,
  committedNumberValue,
  dialogPaths,
  fileNameOf,
  folderNameOf,
  formForTab,
  includeSubtitlesFor,
  initialMediaState,
  MEDIA_FORM_KEY,
  mediaDefaults,
  mediaSubmission,
  operationsOfTab,
  reconcileContainer,
  storedMediaForm,
  type MediaOperation,
} from "./model";
import { refusesActivation } from "@/test/buttons";
import { deferred } from "@/test/deferred";

function task(intent: TaskIntent): TaskRecord {
  return {
    id: "t1",
    feature: "media",
    pool: "local",
    title: "x",
    status: "success",
    createdAt: "2025-01-01T00:00:00Z",
    startedAt: null,
    finishedAt: null,
    tool: "ffmpeg",
    toolVersion: null,
    argvRedacted: [],
    workingDir: null,
    outputPaths: [],
    exitCode: null,
    logPath: null,
    intent,
  };
}

const seedOf = (intent: TaskIntent, purpose: TaskSeed["purpose"] = "rerun"): TaskSeed => ({
  task: task(intent),
  purpose,
});

describe("media rules", () => {
  it.each<[MediaOperation, string, string]>([
    ["transcode", "mov", "mov"],
    ["transcode", "wav", "mov"],
    ["audio", "mov", "wav"],
    ["audio", "flac", "flac"],
    ["video-extract", "webm", "mp4"],
    ["subtitle-extract", "mkv", "srt"],
    ["gif", "wav", "wav"],
    ["thumbnail", "srt", "srt"],
    ["pr-compatible", "ass", "ass"],
  ])("%s with container %s keeps %s", (operation, container, expected) => {
    expect(reconcileContainer({ container }, operation).container).toBe(expected);
  });

  it("offers copy always and the other codecs only when the encoder list is empty or names them", () => {
    expect(codecChoices(["copy", "libx264", "libx265"], [])).toEqual(["copy", "libx264", "libx265"]);
    expect(codecChoices(["copy", "libx264", "libx265"], ["aac", "libx265"])).toEqual(["copy", "libx265"]);
    expect(codecChoices(["copy", "aac"], ["libx264"])).toEqual(["copy"]);
  });

  it("appends new paths in order, skipping listed and repeated ones", () => {
    expect(appendInputs(["/a", "/b"], ["/b", "/c", "/c", "/d"])).toEqual(["/a", "/b", "/c", "/d"]);
    expect(appendInputs([], [])).toEqual([]);
    expect(dialogPaths(["/x", "", 3])).toEqual(["/x"]);
    expect(dialogPaths("/y")).toEqual(["/y"]);
    expect(dialogPaths(null)).toEqual([]);
  });

  it.each([
    ["/home/u/clips/a.mp4", "a.mp4", "clips"],
    ["C:\\Videos\\trip\\b.mkv", "b.mkv", "trip"],
    ["/c.wav", "c.wav", ""],
    ["d.mov", "d.mov", ""],
    ["D:/mixed\\dir/e.mp3", "e.mp3", "dir"],
  ])("%s is %s in %s", (path, name, dir) => {
    expect(fileNameOf(path)).toBe(name);
    expect(folderNameOf(path)).toBe(dir);
  });

  it.each<["speed" | "gifFps" | "gifWidth", number | null, number]>([
    ["speed", null, 1],
    ["speed", 0.1, 0.25],
    ["speed", 1.75, 1.75],
    ["gifFps", null, 12],
    ["gifFps", 0, 1],
    ["gifFps", 12.5, 12.5],
    ["gifWidth", 3, 16],
    ["gifWidth", null, 720],
  ])("%s left with %s becomes %s", (field, value, expected) => {
    expect(committedNumberValue(field, value)).toBe(expected);
  });

  it("takes subtitles on the PR tab and for subtitle extraction only", () => {
    expect(includeSubtitlesFor("pr-compatible", "pr-compatible")).toBe(true);
    expect(includeSubtitlesFor("extract", "subtitle-extract")).toBe(true);
    expect(includeSubtitlesFor("extract", "audio")).toBe(false);
    expect(includeSubtitlesFor("transcode", "transcode")).toBe(false);
  });

  it("lists each tab's operations in select order", () => {
    expect(operationsOfTab("extract")).toEqual(["audio", "video-extract", "subtitle-extract"]);
    expect(operationsOfTab("image-export")).toEqual(["thumbnail", "frames"]);
    expect(operationsOfTab("pr-compatible")).toEqual(["pr-compatible"]);
  });

  it("stores every field but the input, with the current operation", () => {
    const stored = storedMediaForm({ ...mediaDefaults, input: "/a.mp4", operation: "gif" }, "pr-compatible");
    expect(stored).not.toHaveProperty("input");
    expect(stored.operation).toBe("pr-compatible");
    expect(Object.keys(stored)).toHaveLength(Object.keys(mediaDefaults).length - 1);
  });

  it("resets the form for a new tab but keeps the output folder", () => {
    const { form, operation } = formForTab(
      { ...mediaDefaults, outputDirectory: "/out", crf: "30", container: "mkv" },
      "extract",
    );
    expect(operation).toBe("audio");
    expect(form).toEqual({ ...mediaDefaults, outputDirectory: "/out", container: "wav" });
  });

  it("builds the three kinds of submission", () => {
    const form = { ...mediaDefaults, outputDirectory: "  /out  ", input: "/stale" };
    expect(mediaSubmission("-i\n a b \r\n\n", "transcode", form, "transcode", ["/x"])).toEqual({
      command: "media_submit",
      inputs: [],
      intent: { type: "manual", data: { argv: ["-i", "a b"] } },
    });
    expect(mediaSubmission(null, "pr-compatible", form, "pr-compatible", ["/x", "/y"])).toEqual({
      command: "media_pr_submit",
      inputs: ["/x", "/y"],
      outputDirectory: "/out",
    });
    expect(
      mediaSubmission(null, "pr-compatible", { ...form, outputDirectory: "   " }, "pr-compatible", ["/x"]),
    ).toMatchObject({
      outputDirectory: null,
    });
    const plain = mediaSubmission(null, "gif", form, "gif", ["/x"]);
    expect(plain).toMatchObject({ command: "media_submit", inputs: ["/x"] });
    expect(plain.command === "media_submit" && plain.intent.data).toMatchObject({
      operation: "gif",
      input: "",
      outputDirectory: "  /out  ",
    });
  });

  describe("initial state", () => {
    it("reads the saved form without a seed; a bad entry gives the defaults", () => {
      localStorage.setItem(MEDIA_FORM_KEY, JSON.stringify({ operation: "frames", crf: "18", container: "wav" }));
      const s = initialMediaState(null, "image-export");
      expect(s).toMatchObject({ inputs: [], operation: "frames", expertText: null });
      expect(s.form.crf).toBe("18");
      expect(s.form.container).toBe("wav"); // frames has no container list: left as it is
      const other = initialMediaState(null, "transcode");
      expect(other.operation).toBe("transcode");
      expect(other.form.container).toBe("mov");
      localStorage.setItem(MEDIA_FORM_KEY, "[1]");
      expect(initialMediaState(null, "gif").form).toEqual(mediaDefaults);
    });

    it("reruns a planned conversion with its file and folder over the saved form", () => {
      localStorage.setItem(MEDIA_FORM_KEY, JSON.stringify({ crf: "28", outputDirectory: "/saved" }));
      const pr = { type: "form" as const, data: { prCompatible: true, input: "/v/a.mkv", outputDirectory: "/pr" } };
      const rerun = initialMediaState(seedOf(pr), "pr-compatible");
      expect(rerun).toMatchObject({ inputs: ["/v/a.mkv"], operation: "pr-compatible" });
      expect(rerun.form).toMatchObject({ crf: "28", outputDirectory: "/pr" });
      const reuse = initialMediaState(
        seedOf({ type: "form", data: { prCompatible: true, input: "/v/a.mkv", outputDirectory: null } }, "reuse"),
        "pr-compatible",
      );
      expect(reuse.inputs).toEqual([]);
      expect(reuse.form.outputDirectory).toBe("");
    });

    it("lays a form seed over the defaults, not the saved form", () => {
      localStorage.setItem(MEDIA_FORM_KEY, JSON.stringify({ crf: "28" }));
      const data = {
        ...mediaDefaults,
        operation: "subtitle-extract",
        container: "mov",
        input: "/v/s.ass",
        volume: "2",
      };
      const rerun = initialMediaState(seedOf({ type: "form", data }), "extract");
      expect(rerun).toMatchObject({ inputs: ["/v/s.ass"], operation: "subtitle-extract" });
      expect(rerun.form).toMatchObject({ crf: "20", volume: "2", container: "srt" });
      expect(initialMediaState(seedOf({ type: "form", data }, "reuse"), "extract").inputs).toEqual([]);
      // an operation the tab does not offer gives the tab's first
      expect(initialMediaState(seedOf({ type: "form", data: { operation: "gif" } }), "transcode").operation).toBe(
        "transcode",
      );
      expect(initialMediaState(seedOf({ type: "form", data: { input: "" } }), "transcode").inputs).toEqual([]);
    });

    it("starts a manual seed in expert mode over the saved form", () => {
      localStorage.setItem(MEDIA_FORM_KEY, JSON.stringify({ crf: "28" }));
      const s = initialMediaState(
        seedOf({ type: "manual", data: { argv: ["-i", "/a b.mp4", "out.mov"] } }),
        "transcode",
      );
      expect(s.expertText).toBe("-i\n/a b.mp4\nout.mov");
      expect(s.inputs).toEqual([]);
      expect(s.form.crf).toBe("28");
    });
  });
});

// --- the page ---------------------------------------------------------------------------------------

const previewOf = (intent: TaskIntent) => {
  const data = intent.data as Record<string, unknown>;
  if (intent.type === "manual") return { display: "ffmpeg", argvRedacted: [], argv: [] };
  if (data.gifFps !== undefined && !Number.isInteger(data.gifFps)) throw "Invalid form data: invalid type";
  const argv = ["-i", String(data.input), `out.${data.container}`];
  return { display: `ffmpeg ${argv.join(" ")}`, argvRedacted: argv, argv };
};

interface Harness {
  fake: FakeTransport;
  shown: [string | undefined, unknown][];
  props: {
    onRetain: ReturnType<typeof vi.fn>;
    onSubmitted: ReturnType<typeof vi.fn>;
    onNavigatePage: ReturnType<typeof vi.fn>;
  };
  setActive(active: boolean): void;
  wait(ms: number): Promise<void>;
  calls(cmd: string): Record<string, unknown>[];
}

function Host({
  initialPage,
  seed,
  props,
  expose,
}: {
  initialPage: MediaPageId;
  seed: TaskSeed | null;
  props: Harness["props"];
  expose(setActive: (a: boolean) => void): void;
}) {
  const [page, setPage] = useState(initialPage);
  const [active, setActive] = useState(true);
  expose(setActive);
  return (
    <TooltipProvider>
      <MediaPage
        page={page}
        onNavigatePage={(p) => {
          props.onNavigatePage(p);
          setPage(p);
        }}
        active={active}
        seed={seed}
        onRetain={props.onRetain}
        onSubmitted={props.onSubmitted}
        dependencyLabels={[]}
        onOpenDependencies={() => {}}
      />
    </TooltipProvider>
  );
}

function mount(
  answers: Record<string, unknown>,
  page: MediaPageId = "transcode",
  seed: TaskSeed | null = null,
): Harness {
  const fake = createFakeTransport({
    ffmpeg_encoders: ["aac", "libx264"],
    media_preview: (args: Record<string, unknown>) => previewOf(args.intent as TaskIntent),
    ...answers,
  });
  setTransport(fake);
  const shown: Harness["shown"] = [];
  vi.spyOn(notifications, "show").mockImplementation((r) => {
    shown.push([r.color, r.message]);
    return 1;
  });
  const props = { onRetain: vi.fn(), onSubmitted: vi.fn(), onNavigatePage: vi.fn() };
  let setActive: (a: boolean) => void = () => {};
  render(<Host initialPage={page} seed={seed} props={props} expose={(s) => (setActive = s)} />);
  return {
    fake,
    shown,
    props,
    setActive: (a) => act(() => setActive(a)),
    wait: async (ms) => {
      await act(() => vi.advanceTimersByTimeAsync(ms));
    },
    calls: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

const submitButton = () => screen.getByText("Add to task queue").closest("button")!;
const drop = (h: Harness, paths: string[]) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
    h.fake.emit("window-drag-drop", { type: "enter", paths, position: { x: 1, y: 1 } });
    h.fake.emit("window-drag-drop", { type: "drop", paths, position: { x: 1, y: 1 } });
    await vi.advanceTimersByTimeAsync(0);
  });
const listed = () => [...document.querySelectorAll("[data-input]")].map((e) => e.getAttribute("data-input"));

describe("MediaPage", { timeout: 30000 }, () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("scans dropped paths, previews the first file and submits one form for every input", async () => {
    const scans: unknown[] = [];
    const h = mount({
      media_scan_inputs: (args: Record<string, unknown>) => {
        scans.push(args);
        const inputs = args.inputs as string[];
        return inputs[0] === "/empty" ? [] : inputs.flatMap((p) => (p === "/dir" ? ["/dir/a.mp4", "/dir/b.mkv"] : [p]));
      },
      media_submit: { taskIds: ["a", "b", "c"] },
    });
    await h.wait(0);
    expect(refusesActivation(submitButton())).toBe(true);
    fireEvent.click(screen.getByText("Advanced"));
    expect(screen.getByText("Generating preview…")).toBeTruthy();

    await drop(h, ["/empty"]);
    expect(h.shown).toEqual([["yellow", "No processable media files found"]]);
    expect(listed()).toEqual([]);

    await drop(h, ["/dir"]);
    await drop(h, ["/dir", "/c.mov"]);
    expect(scans.at(-1)).toEqual({ inputs: ["/dir", "/c.mov"], includeSubtitles: false });
    expect(listed()).toEqual(["/dir/a.mp4", "/dir/b.mkv", "/c.mov"]);
    expect(screen.getByText("3 files")).toBeTruthy();
    expect(screen.getByLabelText("Remove b.mkv (in dir)")).toBeTruthy();
    expect(h.props.onRetain).toHaveBeenCalled();

    await h.wait(150);
    expect(screen.getByText("ffmpeg -i /dir/a.mp4 out.mov")).toBeTruthy();
    expect(h.calls("media_preview").at(-1)).toMatchObject({
      intent: { type: "form", data: { input: "/dir/a.mp4", operation: "transcode" } },
    });

    await act(async () => fireEvent.click(submitButton()));
    const sent = h.calls("media_submit")[0];
    expect(sent.inputs).toEqual(["/dir/a.mp4", "/dir/b.mkv", "/c.mov"]);
    expect(sent.intent).toMatchObject({ type: "form", data: { input: "", operation: "transcode" } });
    expect(h.shown.at(-1)).toEqual(["green", "Task added to queue"]);
    expect(h.props.onSubmitted).toHaveBeenCalledTimes(1);
    expect(listed()).toHaveLength(3);

    // removing moves the focus to the remove button now on that row, then to the drop zone
    fireEvent.click(screen.getByLabelText("Remove c.mov"));
    expect(document.activeElement).toBe(screen.getByLabelText("Remove b.mkv (in dir)"));
    fireEvent.click(screen.getByLabelText("Remove a.mp4 (in dir)"));
    expect(document.activeElement).toBe(screen.getByLabelText("Remove b.mkv (in dir)"));
    fireEvent.click(screen.getByLabelText("Remove b.mkv (in dir)"));
    expect(document.activeElement).toBe(document.querySelector("[data-dropzone]"));
  });

  it("shows a scan failure in red and adds dialog picks without a scan", async () => {
    const h = mount({
      media_scan_inputs: () => {
        throw "Please convert subtitle files to SRT";
      },
      "plugin:dialog|open": ["/x/a.srt", "/x/a.srt", "/x/b.mp4"],
      media_submit: () => {
        throw "No processable media files";
      },
    });
    await drop(h, ["/x/a.srt"]);
    expect(h.shown).toEqual([["red", "Please convert subtitle files to SRT"]]);
    await act(async () => fireEvent.click(document.querySelector("[data-dropzone]")!));
    expect(h.calls("plugin:dialog|open")).toEqual([{ options: { multiple: true, title: "Choose files" } }]);
    expect(h.calls("media_scan_inputs")).toHaveLength(1);
    expect(listed()).toEqual(["/x/a.srt", "/x/b.mp4"]);
    await act(async () => fireEvent.click(submitButton()));
    expect(h.shown.at(-1)).toEqual(["red", "No processable media files"]);
    expect(h.props.onSubmitted).not.toHaveBeenCalled();
    expect(listed()).toHaveLength(2);
  });

  it("keeps a draft edited while the submission ran", async () => {
    const pending = deferred<unknown>();
    const h = mount({ "plugin:dialog|open": "/a.mp4", media_submit: () => pending.promise });
    await act(async () => fireEvent.click(document.querySelector("[data-dropzone]")!));
    await act(async () => fireEvent.click(submitButton()));
    expect(submitButton().getAttribute("aria-busy")).toBe("true");
    fireEvent.change(screen.getByLabelText("Start time"), { target: { value: "00:00:01" } });
    await act(async () => pending.resolve({ taskIds: ["a"] }));
    expect(h.shown.at(-1)).toEqual(["green", "Task added to queue"]);
    expect(h.props.onSubmitted).not.toHaveBeenCalled();
  });

  it("offers only the codecs of the local FFmpeg, asked for once while shown", async () => {
    const h = mount({});
    await h.wait(0);
    expect(h.calls("ffmpeg_encoders")).toHaveLength(1);
    const options = (label: string) =>
      [...(screen.getByLabelText(label) as HTMLSelectElement).options].filter((o) => !o.hidden).map((o) => o.value);
    expect(options("Video codec")).toEqual(["copy", "libx264"]);
    expect(options("Audio codec")).toEqual(["copy", "aac"]);
    h.setActive(false);
    h.setActive(true);
    await h.wait(0);
    expect(h.calls("ffmpeg_encoders")).toHaveLength(1);
  });

  it("drops an encoder answer that arrives after the page was hidden and asks again when shown", async () => {
    const answers = [deferred<string[]>(), deferred<string[]>()];
    let n = 0;
    const h = mount({ ffmpeg_encoders: () => answers[n++].promise });
    await h.wait(0);
    h.setActive(false);
    await act(async () => answers[0].resolve(["libx264"]));
    const select = () => screen.getByLabelText("Video codec") as HTMLSelectElement;
    expect(select().options.length).toBe(14);
    h.setActive(true);
    await h.wait(0);
    expect(h.calls("ffmpeg_encoders")).toHaveLength(2);
    await act(async () => answers[1].resolve(["libx265"]));
    expect([...select().options].map((o) => o.value)).toEqual(["copy", "libx265"]);
  });

  it("keeps only the latest inspection and drops one made stale by an edit", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const h = mount({ "plugin:dialog|open": ["/v/a.mp4"], inspect_media: () => answers[n++].promise });
    const inspect = () => screen.getByLabelText("Inspect first file");
    expect((inspect() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(document.querySelector("[data-dropzone]")!));
    await act(async () => fireEvent.click(inspect()));
    await act(async () => fireEvent.click(inspect()));
    expect(h.calls("inspect_media")).toEqual([{ path: "/v/a.mp4" }, { path: "/v/a.mp4" }]);
    await act(async () => answers[0].resolve({ path: "/v/a.mp4", summary: "old" }));
    expect(screen.queryByText("Media Info")).toBeNull();
    await act(async () => answers[1].resolve({ path: "/v/a.mp4", summary: "General\n<b>not html</b>" }));
    expect(screen.getByText("Media Info")).toBeTruthy();
    expect(document.querySelector("[data-inspection-summary]")!.textContent).toBe("General\n<b>not html</b>");
    fireEvent.click(screen.getByLabelText("Close"));
    expect(screen.queryByText("Media Info")).toBeNull();
    await act(async () => fireEvent.click(inspect()));
    fireEvent.change(screen.getByLabelText("Start time"), { target: { value: "1" } });
    await act(async () => answers[2].reject("File does not exist"));
    expect(screen.queryByText("Media Info")).toBeNull();
    expect(h.shown).toEqual([]);
  });

  it("switches tabs: empties the list, keeps only the output folder and leaves expert mode", async () => {
    const h = mount({ "plugin:dialog|open": "/a.mp4", media_scan_inputs: (a: Record<string, unknown>) => a.inputs });
    await act(async () => fireEvent.click(document.querySelector("[data-dropzone]")!));
    fireEvent.change(screen.getByLabelText("Output directory"), { target: { value: "/out" } });
    fireEvent.change(screen.getByLabelText("Start time"), { target: { value: "5" } });
    await h.wait(150);
    fireEvent.click(screen.getByText("Advanced"));
    await act(async () => fireEvent.click(screen.getByText("Edit command")));
    expect((screen.getByLabelText("Command (editable, one argument per line)") as HTMLTextAreaElement).value).toBe(
      "-i\n/a.mp4\nout.mov",
    );
    expect(screen.getByText("Expert mode")).toBeTruthy();
    expect((screen.getByLabelText("Start time") as HTMLInputElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole("tab", { name: "Stream Extract" }));
    expect(h.props.onNavigatePage).toHaveBeenCalledWith("extract");
    expect(listed()).toEqual([]);
    expect(screen.queryByText("Expert mode")).toBeNull();
    expect((screen.getByLabelText("Output directory") as HTMLInputElement).value).toBe("/out");
    expect((screen.getByLabelText("Start time") as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText("Operation") as HTMLSelectElement).value).toBe("audio");
    expect((screen.getByLabelText("Output container") as HTMLSelectElement).value).toBe("wav");
    expect(JSON.parse(localStorage.getItem(MEDIA_FORM_KEY)!)).toMatchObject({
      operation: "audio",
      container: "wav",
      outputDirectory: "/out",
    });

    // a drop with "Extract Subtitles" takes subtitle files
    fireEvent.change(screen.getByLabelText("Operation"), { target: { value: "subtitle-extract" } });
    expect((screen.getByLabelText("Output container") as HTMLSelectElement).value).toBe("srt");
    await drop(h, ["/s.ass"]);
    expect(h.calls("media_scan_inputs").at(-1)).toEqual({ inputs: ["/s.ass"], includeSubtitles: true });
  });

  it("queues the planned conversion on the PR tab without a preview", async () => {
    const h = mount(
      { media_scan_inputs: (a: Record<string, unknown>) => a.inputs, media_pr_submit: { taskIds: ["p"] } },
      "pr-compatible",
    );
    await drop(h, ["/v/a.ass", "/v/b.mp4"]);
    expect(h.calls("media_scan_inputs")[0]).toEqual({ inputs: ["/v/a.ass", "/v/b.mp4"], includeSubtitles: true });
    await h.wait(300);
    expect(h.calls("media_preview")).toHaveLength(0);
    expect(screen.getByText(/Streams are probed per file/)).toBeTruthy();
    expect(screen.queryByText("Edit command")).toBeNull();
    expect(screen.queryByLabelText("Start time")).toBeNull();
    await act(async () => fireEvent.click(submitButton()));
    expect(h.calls("media_pr_submit")).toEqual([{ inputs: ["/v/a.ass", "/v/b.mp4"], outputDirectory: null }]);
  });

  it("submits the expert text of a manual task with no inputs", async () => {
    const h = mount(
      { media_submit: { taskIds: ["m"] } },
      "transcode",
      seedOf({ type: "manual", data: { argv: ["-i", "in.mp4", "out.mkv"] } }),
    );
    expect(refusesActivation(submitButton())).toBe(false);
    expect(screen.getByText("Expert mode")).toBeTruthy();
    await act(async () => fireEvent.click(submitButton()));
    expect(h.calls("media_submit")).toEqual([
      { inputs: [], intent: { type: "manual", data: { argv: ["-i", "in.mp4", "out.mkv"] } } },
    ]);
  });

  it("shows the form error as the preview and keeps the advanced card open; number fields settle on blur", async () => {
    const h = mount({ "plugin:dialog|open": "/a.mp4" }, "gif");
    await act(async () => fireEvent.click(document.querySelector("[data-dropzone]")!));
    const fps = screen.getByLabelText("GIF frame rate") as HTMLInputElement;
    fireEvent.focus(fps);
    fireEvent.change(fps, { target: { value: "12.5" } });
    await h.wait(150);
    expect(screen.getByText("Invalid form data: invalid type")).toBeTruthy();
    expect(screen.getByText("Advanced").closest("button")!.getAttribute("aria-expanded")).toBe("true");
    expect(refusesActivation(screen.getByText("Edit command").closest("button")!)).toBe(true);
    fireEvent.blur(fps);
    expect(JSON.parse(localStorage.getItem(MEDIA_FORM_KEY)!).gifFps).toBe(12.5);
    fireEvent.focus(fps);
    fireEvent.change(fps, { target: { value: "" } });
    fireEvent.blur(fps);
    await h.wait(150);
    expect(JSON.parse(localStorage.getItem(MEDIA_FORM_KEY)!).gifFps).toBe(12);
    expect(fps.value).toBe("12");
    const width = screen.getByLabelText("GIF width") as HTMLInputElement;
    fireEvent.focus(width);
    fireEvent.change(width, { target: { value: "4" } });
    fireEvent.blur(width);
    expect(JSON.parse(localStorage.getItem(MEDIA_FORM_KEY)!).gifWidth).toBe(16);
  });
});
