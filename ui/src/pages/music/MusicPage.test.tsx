import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { TooltipProvider } from "@/components/Tooltip";
import { resetMusicSearchStoreForTests, useMusicSearchStore } from "./musicSearchStore";
import { notifications } from "@/lib/notifications";
import { setTransport } from "@/lib/shell/transport";
import type { DependencyStatus, MusicdlSearchResult } from "@/lib/types";
import { createFakeTransport, flush, type FakeTransport } from "@/test/fakeTransport";
import { MusicPage, type MusicPageProps } from "./MusicPage";
import { refusesActivation } from "@/test/buttons";

const SESSION = "0b9f3c1e-4d1a-4a8e-9a53-1f2e3d4c5b6a";

const tool = (name: "musicdl" | "python", available = true) =>
  ({ tool: name, label: name, available }) as DependencyStatus;

function hit(index: number, over: Partial<MusicdlSearchResult> = {}): MusicdlSearchResult {
  return {
    index,
    songName: `Song ${index}`,
    singers: "Singer",
    album: index === 1 ? "Album" : "",
    extension: index % 2 ? "flac" : "mp3",
    fileSize: "40 MB",
    fileSizeBytes: null,
    duration: "03:00",
    bitrate: 320000,
    codec: "",
    sampleRate: index === 1 ? 96000 : 44100,
    source: "QQMusicClient",
    rootSource: "QQMusicClient",
    lossless: index % 2 === 1,
    ...over,
  };
}

let fake: FakeTransport;
let show: ReturnType<typeof vi.fn>;

function props(over: Partial<MusicPageProps> = {}): MusicPageProps {
  return {
    active: true,
    seed: null,
    onRetain: vi.fn(),
    onSubmitted: vi.fn(),
    dependencyLabels: [],
    onOpenDependencies: vi.fn(),
    globalProxy: null,
    cookieFiles: [],
    onAddCookieFile: vi.fn(),
    dependency: tool("musicdl"),
    pythonDependency: tool("python"),
    defaultOutputDirectory: null,
    ...over,
  };
}

function renderPage(over: Partial<MusicPageProps> = {}) {
  const p = props(over);
  const view = render(
    <TooltipProvider>
      <MusicPage {...p} />
    </TooltipProvider>,
  );
  return { ...view, props: p };
}

const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const runButton = () => document.querySelector<HTMLButtonElement>("[data-music-run]")!;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

beforeEach(() => {
  resetMusicSearchStoreForTests();
  fake = createFakeTransport({
    musicdl_preview: (args: Record<string, unknown>) => `musicdl -k ${(args.request as { keyword: string }).keyword}`,
    musicdl_search: { jobId: SESSION },
    musicdl_search_cancel: null,
    musicdl_session_release: null,
    musicdl_download: { taskId: "t1" },
    musicdl_playlist: { taskId: "t2" },
  });
  setTransport(fake);
  show = vi.fn(() => 0);
  vi.spyOn(notifications, "show").mockImplementation(show);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Runs a search through the page and delivers its results. */
async function searchWith(results: MusicdlSearchResult[]) {
  type("Search keyword", "jay");
  await act(async () => {
    fireEvent.click(runButton());
    await flush();
  });
  act(() => {
    fake.emit("musicdl-search-result", { sessionId: SESSION, results });
    fake.emit("job-state", { jobId: SESSION, tool: "musicdl", state: "completed", exitCode: 0, message: "done" });
  });
}

describe("MusicPage", () => {
  it("asks one preview after the typing pauses and shows it", async () => {
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Advanced options" }));
    type("Search keyword", "j");
    type("Search keyword", "ja");
    type("Search keyword", "jay");
    await waitFor(() => expect(screen.getByText("musicdl -k jay")).toBeTruthy());
    const previews = calls("musicdl_preview");
    expect(previews).toHaveLength(1);
    expect(previews[0].request).toMatchObject({ keyword: "jay", playlistUrl: "", musicSources: expect.any(Array) });
  });

  it("asks no preview while a tool is missing and shows the missing-tools badge", async () => {
    renderPage({ pythonDependency: tool("python", false), dependencyLabels: ["Python"] });
    type("Search keyword", "jay");
    await new Promise((r) => setTimeout(r, 250));
    expect(calls("musicdl_preview")).toEqual([]);
    expect(screen.getByText("Missing dependencies: Python")).toBeTruthy();
  });

  it("shows a bad JSON field in the error box, holds the advanced section open and blocks the run", async () => {
    renderPage();
    type("Search keyword", "jay");
    fireEvent.click(screen.getByRole("button", { name: "Advanced options" }));
    type("-r Request override settings (JSON)", "[]");
    expect(screen.getByRole("alert").textContent).toContain("Request settings must be a JSON object");
    expect(refusesActivation(runButton())).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Advanced options" }));
    expect(screen.getByRole("button", { name: "Advanced options" }).getAttribute("aria-expanded")).toBe("true");
    type("-r Request override settings (JSON)", "");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(refusesActivation(runButton())).toBe(false);
  });

  it("disables the run without sources or input", () => {
    renderPage();
    expect(refusesActivation(runButton())).toBe(true);
    type("Search keyword", "   ");
    expect(refusesActivation(runButton())).toBe(true);
    type("Search keyword", "jay");
    expect(refusesActivation(runButton())).toBe(false);
    for (const name of ["Migu Music", "NetEase Cloud Music", "QQ Music", "Kuwo Music", "Qianqian Music"]) {
      fireEvent.click(screen.getByRole("button", { name }));
    }
    expect(screen.getByText("0 selected")).toBeTruthy();
    expect(refusesActivation(runButton())).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    expect(screen.getByText("5 selected")).toBeTruthy();
  });

  it("searches, downloads the selection and marks it queued", async () => {
    const { props: p } = renderPage();
    localStorage.setItem("music.autoDenoise", "0");
    await searchWith([hit(1), hit(2), hit(3)]);
    expect(calls("musicdl_search")[0].request).toMatchObject({
      keyword: "jay",
      searchSizePerSource: 5,
      outputDirectory: null,
    });
    const list = screen.getByRole("list", { name: "Search results" });
    expect(within(list).getAllByRole("listitem")).toHaveLength(3);
    expect(screen.getByText("Singer · Album")).toBeTruthy();

    fireEvent.click(screen.getByRole("checkbox", { name: "Song 3 · Singer · QQ Music" }));
    fireEvent.click(screen.getByText("Song 1"));
    expect(screen.getByText(/2 selected · 0 queued/)).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Download selected" }));
      await flush();
    });
    const [args] = calls("musicdl_download");
    expect(args).toMatchObject({ sessionId: SESSION, indices: [3, 1], downsample: false });
    expect((args.form as { keyword: string }).keyword).toBe("jay");
    expect(show).toHaveBeenCalledWith({ color: "green", message: "Selected music added to the task queue" });
    expect(useMusicSearchStore.getState().queuedIndices).toEqual([1, 3]);
    expect(screen.getAllByText("Queued")).toHaveLength(2);
    expect(screen.getByText(/0 selected · 2 queued/)).toBeTruthy();
    expect(p.onRetain).toHaveBeenCalled();
  });

  it("shows a refused download in the error box and queues nothing", async () => {
    fake.answers.set("musicdl_download", () => {
      throw "Too many tracks selected at once";
    });
    renderPage();
    await searchWith([hit(1), hit(2)]);
    fireEvent.click(screen.getByRole("button", { name: "Select all" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Download selected" }));
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toContain("Too many tracks selected at once");
    expect(useMusicSearchStore.getState().queuedIndices).toEqual([]);
    expect(screen.queryByText("Queued")).toBeNull();
  });

  it("filters by format chips and selects lossless only among the visible", async () => {
    renderPage();
    await searchWith([hit(1), hit(2), hit(3), hit(4, { extension: "FLAC", lossless: false })]);
    fireEvent.click(screen.getByRole("button", { name: "mp3 · 1" }));
    expect(screen.getByText(/Showing 1 of 4/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "mp3 · 1" }));
    fireEvent.click(screen.getByRole("button", { name: "flac · 3" }));
    fireEvent.click(screen.getByRole("button", { name: "Select lossless only" }));
    expect(screen.getByText(/2 selected/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Select all" }));
    expect(screen.getByRole("button", { name: "Deselect all" })).toBeTruthy();
  });

  it("renders only the rows near the view of 60 sources of 100 hits, and selects them all", async () => {
    renderPage();
    const sources = Array.from({ length: 60 }, (_, s) => `Source${s}MusicClient`);
    await searchWith(
      sources.flatMap((source, s) => Array.from({ length: 100 }, (_, i) => hit(s * 100 + i + 1, { source }))),
    );
    const list = screen.getByRole("list", { name: "Search results" });
    const rows = within(list).getAllByRole("listitem");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(100);
    expect(rows[0].querySelector("[data-result-index]")!.getAttribute("data-result-index")).toBe("1");
    expect(document.querySelector("[data-results-header]")!.textContent).toBe("6000 items");
    fireEvent.click(screen.getByRole("button", { name: "Select all" }));
    expect(screen.getByText(/6000 selected · 0 queued/)).toBeTruthy();
    expect(within(list).getAllByRole("checkbox", { checked: true })).toHaveLength(rows.length);
  });

  it("shows the size after Auto Refine only for hits above 48 kHz while the switch is on", async () => {
    renderPage();
    await searchWith([hit(1), hit(2)]);
    expect(screen.queryByText(/after Auto Refine/)).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Auto Refine" }));
    expect(screen.getAllByText("About 20.0 MB after Auto Refine")).toHaveLength(1);
    expect(localStorage.getItem("music.autoDenoise")).toBe("1");
  });

  it("clears the results after a confirming second click", async () => {
    const { props: p } = renderPage();
    await searchWith([hit(1), hit(2)]);
    fireEvent.click(screen.getByRole("button", { name: "Clear search results" }));
    expect(calls("musicdl_session_release")).toEqual([]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Confirm (2)" }));
      await flush();
    });
    expect(calls("musicdl_session_release")).toEqual([{ sessionId: SESSION }]);
    expect(screen.getByText(/No search results yet/)).toBeTruthy();
    expect(p.onSubmitted).toHaveBeenCalledTimes(1);
  });

  it("disarms the clear button when three seconds pass", async () => {
    renderPage();
    await searchWith([hit(1)]);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      fireEvent.click(screen.getByRole("button", { name: "Clear search results" }));
      act(() => vi.advanceTimersByTime(3001));
      fireEvent.click(screen.getByRole("button", { name: "Clear search results" }));
      expect(screen.getByRole("button", { name: "Confirm (1)" })).toBeTruthy();
      expect(calls("musicdl_session_release")).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("stops a running search; a refused stop shows a red notification", async () => {
    const { props: p } = renderPage();
    type("Search keyword", "jay");
    await act(async () => {
      fireEvent.click(runButton());
      await flush();
    });
    expect(screen.getByText("Searching, please wait…")).toBeTruthy();
    const stop = screen.getByRole("button", { name: "Stop Search" });
    expect(document.activeElement).toBe(stop);
    await act(async () => {
      fireEvent.click(stop);
      await flush();
    });
    expect(calls("musicdl_search_cancel")).toEqual([{ jobId: SESSION }]);
    expect(p.onSubmitted).toHaveBeenCalledTimes(1);
    act(() =>
      fake.emit("job-state", {
        jobId: SESSION,
        tool: "musicdl",
        state: "canceled",
        exitCode: null,
        message: "musicdl search canceled",
      }),
    );
    expect(screen.queryByRole("alert")).toBeNull();
    expect(runButton()).toBeTruthy();

    fake.answers.set("musicdl_search_cancel", () => {
      throw "musicdl search not found or already finished";
    });
    await act(async () => {
      fireEvent.click(runButton());
      await flush();
    });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Stop Search" }));
      await flush();
    });
    expect(show).toHaveBeenCalledWith({ color: "red", message: "musicdl search not found or already finished" });
    expect(screen.getByRole("alert").textContent).toContain("musicdl search not found or already finished");
  });

  it("shows a failed search's message with its tool lines", async () => {
    renderPage();
    type("Search keyword", "jay");
    await act(async () => {
      fireEvent.click(runButton());
      await flush();
    });
    act(() =>
      fake.emit("job-state", {
        jobId: SESSION,
        tool: "musicdl",
        state: "failed",
        exitCode: 1,
        message: "musicdl search failed\n<b>x</b>",
      }),
    );
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("musicdl search failed\n<b>x</b>");
    expect(alert.querySelector("b")).toBeNull();
  });

  it("queues a playlist and releases the draft", async () => {
    const { props: p } = renderPage();
    fireEvent.click(screen.getByRole("tab", { name: "Download playlist" }));
    type("Playlist URL", "https://music.163.com/#/playlist?id=1");
    fireEvent.click(screen.getByRole("switch", { name: "Auto Refine" }));
    await act(async () => {
      fireEvent.click(runButton());
      await flush();
    });
    const [args] = calls("musicdl_playlist");
    expect(args.request).toMatchObject({
      playlistUrl: "https://music.163.com/#/playlist?id=1",
      downsample: true,
      outputDirectory: null,
    });
    expect(args.form).toMatchObject({ mode: "playlist", playlistUrl: "https://music.163.com/#/playlist?id=1" });
    expect(show).toHaveBeenCalledWith({ color: "green", message: "Playlist download task queued" });
    expect(p.onSubmitted).toHaveBeenCalledTimes(1);
    expect(calls("musicdl_search")).toEqual([]);
  });

  it("keeps a refused playlist in the error box and the draft retained", async () => {
    fake.answers.set("musicdl_playlist", () => {
      throw "Enter a playlist URL";
    });
    const { props: p } = renderPage();
    fireEvent.click(screen.getByRole("tab", { name: "Download playlist" }));
    type("Playlist URL", "x");
    await act(async () => {
      fireEvent.click(runButton());
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toContain("Enter a playlist URL");
    expect(p.onSubmitted).not.toHaveBeenCalled();
  });

  it("stores the form without the keyword, keeping the advanced JSON fields", () => {
    renderPage();
    type("Search keyword", "secret song");
    fireEvent.click(screen.getByRole("button", { name: "Advanced options" }));
    type("-i Client initialization settings (JSON)", '{"QQMusicClient": {"cookies": "token"}}');
    type("-r Request override settings (JSON)", '{"QQMusicClient": {"timeout": 10}}');
    type("Proxy server", "http://127.0.0.1:1080");
    const stored = localStorage.getItem("music.form") ?? "";
    expect(stored).not.toContain("secret song");
    expect(JSON.parse(stored)).toMatchObject({
      proxy: "http://127.0.0.1:1080",
      rawInit: '{"QQMusicClient": {"cookies": "token"}}',
      rawRequests: '{"QQMusicClient": {"timeout": 10}}',
    });
  });

  it("opens a reused download task in search mode with its stored choices", () => {
    renderPage({
      seed: {
        purpose: "reuse",
        task: {
          intent: {
            type: "form",
            data: {
              musicdl: "download",
              sessionId: SESSION,
              indices: [1],
              form: { mode: "search", keyword: "old", sources: ["KugouMusicClient"], rawInit: "" },
              denoise: true,
            },
          },
        } as never,
      },
    });
    expect((screen.getByLabelText("Search keyword") as HTMLInputElement).value).toBe("");
    expect(screen.getByText("1 selected")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Kugou Music" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("switch", { name: "Auto Refine" }).getAttribute("aria-checked")).toBe("true");
  });
});
