import { beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport, flush, type FakeTransport } from "@/test/fakeTransport";
import { setTransport } from "@/lib/shell/transport";
import { notifications } from "@/lib/notifications";
import type { MusicdlSearchResult, MusicSearchResultPayload } from "@/lib/types";
import type { MusicdlSearchRequest } from "./commands";
import {
  createMusicSearchStore,
  finishSearch,
  initialMusicSearchData,
  mergeQueued,
  type MusicSearchStoreHandle,
} from "./musicSearchStore";
import { deferred } from "@/test/deferred";

const JOB_A = "0b9f3c1e-4d1a-4a8e-9a53-1f2e3d4c5b6a";
const JOB_B = "7c6d5e4f-3a2b-4c1d-8e9f-0a1b2c3d4e5f";

const request: MusicdlSearchRequest = {
  keyword: "song",
  musicSources: ["QQMusicClient"],
  initMusicClientsCfg: {},
  requestsOverrides: {},
  clientsThreadings: {},
  searchRules: {},
  outputDirectory: null,
  cookiesFile: null,
  searchSizePerSource: 5,
};

function hit(index: number): MusicdlSearchResult {
  return {
    index,
    songName: `Song ${index}`,
    singers: "Singer",
    album: "",
    extension: "mp3",
    fileSize: "3.2 MB",
    duration: "03:20",
    codec: "mp3",
    source: "QQMusicClient",
    rootSource: "QQMusicClient",
    lossless: false,
  };
}

const results = (sessionId: string, ...indices: number[]): MusicSearchResultPayload => ({
  sessionId,
  results: indices.map(hit),
});

const jobState = (
  jobId: string,
  state: "running" | "completed" | "failed" | "canceled",
  message = "",
  tool = "musicdl",
) => ({
  jobId,
  tool,
  state,
  exitCode: state === "failed" ? 1 : null,
  message,
});

interface Harness {
  fake: FakeTransport;
  handle: MusicSearchStoreHandle;
  state: () => ReturnType<MusicSearchStoreHandle["store"]["getState"]>;
  /** Each musicdl_search call waits on the next of these. */
  searches: ReturnType<typeof deferred<{ jobId: string }>>[];
}

function setup(answers: Record<string, unknown> = {}): Harness {
  const searches: Harness["searches"] = [];
  const fake = createFakeTransport({
    musicdl_search: () => {
      const d = deferred<{ jobId: string }>();
      searches.push(d);
      return d.promise;
    },
    musicdl_search_cancel: null,
    musicdl_session_release: null,
    ...answers,
  });
  setTransport(fake);
  const handle = createMusicSearchStore();
  return { fake, handle, searches, state: () => handle.store.getState() };
}

/** Starts a search and lets it reach the back end; the answer is left to the caller. */
async function begin(h: Harness) {
  const started = h.state().startSearch(request);
  started.catch(() => {});
  await flush();
  // wrapped, so that awaiting this does not wait for the search itself
  return { started };
}

/** Runs a whole search of JOB to "ready" with the given indices. */
async function searchTo(h: Harness, job: string, ...indices: number[]) {
  const { started } = await begin(h);
  h.searches[h.searches.length - 1].resolve({ jobId: job });
  await started;
  h.fake.emit("musicdl-search-result", results(job, ...indices));
  h.fake.emit("job-state", jobState(job, "completed", "done"));
}

const calls = (h: Harness, cmd: string) => h.fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("finishing rule and queued indices", () => {
  it.each([
    ["completed", true, { phase: "ready", error: null, hasResponse: true }],
    ["completed", false, { phase: "idle", error: null, hasResponse: false }],
    ["failed", true, { phase: "idle", error: "musicdl search failed\nboom", hasResponse: false }],
    ["canceled", true, { phase: "idle", error: null, hasResponse: false }],
  ] as const)("%s with response %s", (state, withResponse, expected) => {
    const held = { ...initialMusicSearchData(), phase: "searching" as const, jobId: JOB_A, queuedIndices: [3] };
    const next = finishSearch(
      held,
      jobState(JOB_A, state, "musicdl search failed\nboom"),
      withResponse ? results(JOB_A, 1) : null,
    );
    expect(next.phase).toBe(expected.phase);
    expect(next.jobId).toBeNull();
    expect(next.error).toBe(expected.error);
    expect(next.response !== null).toBe(expected.hasResponse);
    if (!expected.hasResponse) expect(next.queuedIndices).toEqual([]);
  });

  it("keeps queued indices only for the session already held", () => {
    const held = { ...initialMusicSearchData(), response: results(JOB_A, 1), queuedIndices: [1] };
    expect(finishSearch(held, jobState(JOB_A, "completed"), results(JOB_A, 1, 2)).queuedIndices).toEqual([1]);
    expect(finishSearch(held, jobState(JOB_B, "completed"), results(JOB_B, 1)).queuedIndices).toEqual([]);
  });

  it("merges indices ascending without repeats", () => {
    expect(mergeQueued([2, 9], [5, 2])).toEqual([2, 5, 9]);
    expect(mergeQueued([], [])).toEqual([]);
  });
});

describe("MusicSearchStore", () => {
  let h: Harness;
  beforeEach(() => {
    h = setup();
  });

  it("subscribes once to the result event and then to job-state", async () => {
    await Promise.all([h.state().init(), h.state().init()]);
    expect(calls(h, "plugin:event|listen").map((a) => a.event)).toEqual(["musicdl-search-result", "job-state"]);
  });

  it("removes the first subscription when the second fails, and subscribes again on the next call", async () => {
    let failNext = true;
    const base = h.fake.invoke.bind(h.fake);
    h.fake.invoke = async (cmd, args) => {
      if (cmd === "plugin:event|listen" && args.event === "job-state" && failNext) {
        failNext = false;
        throw "listen refused";
      }
      return base(cmd, args);
    };
    await expect(h.state().init()).rejects.toBe("listen refused");
    expect(h.fake.listeners("musicdl-search-result")).toEqual([]);
    await h.state().init();
    expect(h.fake.listeners("musicdl-search-result")).toHaveLength(1);
    expect(h.fake.listeners("job-state")).toHaveLength(1);
  });

  it("makes a start fail with a failed subscription and keeps a held session", async () => {
    await searchTo(h, JOB_A, 1, 2);
    const held = h.state().response;
    const base = h.fake.invoke.bind(h.fake);
    const fresh = createMusicSearchStore();
    h.fake.invoke = async (cmd, args) => {
      if (cmd === "plugin:event|listen") throw "no events";
      return base(cmd, args);
    };
    await expect(fresh.store.getState().startSearch(request)).rejects.toBe("no events");
    expect(fresh.store.getState()).toMatchObject({ phase: "idle", jobId: null, error: "no events" });
    expect(h.state().response).toBe(held);
  });

  it("runs a search: starting, searching, result, completed", async () => {
    const { started } = await begin(h);
    expect(h.state().phase).toBe("starting");
    expect(calls(h, "musicdl_search")).toEqual([{ request }]);
    h.searches[0].resolve({ jobId: JOB_A });
    await expect(started).resolves.toEqual({ jobId: JOB_A });
    expect(h.state()).toMatchObject({ phase: "searching", jobId: JOB_A, response: null });
    h.fake.emit("job-state", jobState(JOB_A, "running", "musicdl is searching 1 music sources"));
    expect(h.state().phase).toBe("searching");
    h.fake.emit("musicdl-search-result", results(JOB_A, 1, 2));
    expect(h.state()).toMatchObject({ phase: "searching", response: results(JOB_A, 1, 2) });
    h.fake.emit("job-state", jobState(JOB_A, "completed", "musicdl search completed, 2 results in total"));
    expect(h.state()).toMatchObject({ phase: "ready", jobId: null, error: null, response: results(JOB_A, 1, 2) });
  });

  it.each([
    ["completed", "ready", null],
    ["failed", "idle", "musicdl search failed\nline"],
    ["canceled", "idle", null],
  ] as const)("takes a result and a %s state that overtook the answer", async (state, phase, error) => {
    const { started } = await begin(h);
    h.fake.emit("musicdl-search-result", results(JOB_A, 4));
    h.fake.emit("job-state", jobState(JOB_A, state, "musicdl search failed\nline"));
    expect(h.state().phase).toBe("starting");
    h.searches[0].resolve({ jobId: JOB_A });
    await started;
    expect(h.state()).toMatchObject({ phase, jobId: null, error });
    expect(h.state().response).toEqual(phase === "ready" ? results(JOB_A, 4) : null);
  });

  it("holds a completed state that came before its result until the result arrives", async () => {
    const { started } = await begin(h);
    h.fake.emit("job-state", jobState(JOB_A, "completed"));
    h.searches[0].resolve({ jobId: JOB_A });
    await started;
    expect(h.state()).toMatchObject({ phase: "searching", jobId: JOB_A });
    h.fake.emit("musicdl-search-result", results(JOB_A, 7));
    expect(h.state()).toMatchObject({ phase: "ready", jobId: null, response: results(JOB_A, 7) });
  });

  it("holds a completed state that came after the answer but before the result", async () => {
    const { started } = await begin(h);
    h.searches[0].resolve({ jobId: JOB_A });
    await started;
    h.fake.emit("job-state", jobState(JOB_A, "completed"));
    expect(h.state().phase).toBe("searching");
    h.fake.emit("musicdl-search-result", results(JOB_A, 1));
    expect(h.state().phase).toBe("ready");
  });

  it("ignores other jobs, other tools and the running state", async () => {
    await searchTo(h, JOB_A, 1);
    const before = h.state();
    h.fake.emit("musicdl-search-result", results(JOB_B, 9));
    h.fake.emit("job-state", jobState(JOB_B, "failed", "other"));
    h.fake.emit("job-state", jobState(JOB_A, "failed", "login", "bbdown"));
    h.fake.emit("musicdl-search-result", { sessionId: 5 });
    expect(h.state()).toBe(before);

    const { started } = await begin(h);
    h.fake.emit("job-state", jobState(JOB_B, "failed", "bilibili", "bbdown"));
    h.fake.emit("job-state", jobState(JOB_B, "running"));
    h.searches[1].resolve({ jobId: JOB_B });
    await started;
    expect(h.state()).toMatchObject({ phase: "searching", jobId: JOB_B, error: null });
  });

  it("keeps the old results while a new search starts, then releases the old session", async () => {
    await searchTo(h, JOB_A, 1, 2);
    h.state().markQueued(JOB_A, [1]);
    const { started } = await begin(h);
    expect(h.state()).toMatchObject({ phase: "starting", response: results(JOB_A, 1, 2), queuedIndices: [1] });
    expect(calls(h, "musicdl_session_release")).toEqual([]);
    h.searches[1].resolve({ jobId: JOB_B });
    await started;
    expect(calls(h, "musicdl_session_release")).toEqual([{ sessionId: JOB_A }]);
    expect(h.state()).toMatchObject({ phase: "searching", jobId: JOB_B, response: null, queuedIndices: [] });
  });

  it("drops the old session's queued indices when the new search finished before its answer", async () => {
    await searchTo(h, JOB_A, 1, 2);
    h.state().markQueued(JOB_A, [1, 2]);
    const { started } = await begin(h);
    h.fake.emit("musicdl-search-result", results(JOB_B, 1, 2));
    h.fake.emit("job-state", jobState(JOB_B, "completed"));
    h.searches[1].resolve({ jobId: JOB_B });
    await started;
    expect(h.state()).toMatchObject({ phase: "ready", response: results(JOB_B, 1, 2), queuedIndices: [] });
  });

  it("shows a red notification when the replaced session cannot be released, and searches on", async () => {
    const show = vi.spyOn(notifications, "show").mockReturnValue(0);
    h.fake.answers.set("musicdl_session_release", () => {
      throw "Access is denied. (os error 5)";
    });
    await searchTo(h, JOB_A, 1);
    const { started } = await begin(h);
    h.searches[1].resolve({ jobId: JOB_B });
    await started;
    await flush();
    expect(show).toHaveBeenCalledWith({
      color: "red",
      message: "Failed to clean up the previous search session: Access is denied. (os error 5)",
    });
    expect(h.state()).toMatchObject({ phase: "searching", jobId: JOB_B });
    show.mockRestore();
  });

  it("shares a start in flight and refuses a start while busy without changing anything", async () => {
    const first = h.state().startSearch(request);
    expect(h.state().startSearch(request)).toBe(first);
    await flush();
    h.searches[0].resolve({ jobId: JOB_A });
    await first;
    const before = h.state();
    await expect(h.state().startSearch(request)).rejects.toThrow("A musicdl search is already running");
    expect(h.state()).toBe(before);
    expect(calls(h, "musicdl_search")).toHaveLength(1);
  });

  it.each([
    [false, "idle"],
    [true, "ready"],
  ] as const)("a refused start with a held session %s ends %s with the text", async (held, phase) => {
    if (held) await searchTo(h, JOB_A, 1);
    const { started } = await begin(h);
    h.fake.emit("musicdl-search-result", results(JOB_B, 1));
    h.searches[h.searches.length - 1].reject("Enter a song, artist, or album keyword");
    await expect(started).rejects.toBe("Enter a song, artist, or album keyword");
    expect(h.state()).toMatchObject({ phase, jobId: null, error: "Enter a song, artist, or album keyword" });
    expect(h.state().response?.sessionId ?? null).toBe(held ? JOB_A : null);
    // the buffer was emptied: a later search of that id does not find the old result
    const { started: again } = await begin(h);
    h.searches[h.searches.length - 1].resolve({ jobId: JOB_B });
    await again;
    expect(h.state()).toMatchObject({ phase: "searching", response: null, error: null });
  });

  it("cancels: canceling until the canceled state, no error, results dropped", async () => {
    const { started } = await begin(h);
    h.searches[0].resolve({ jobId: JOB_A });
    await started;
    h.fake.emit("musicdl-search-result", results(JOB_A, 1));
    const cancel = h.state().cancelSearch();
    expect(h.state().cancelSearch()).toBe(cancel);
    expect(h.state().phase).toBe("canceling");
    await cancel;
    expect(calls(h, "musicdl_search_cancel")).toEqual([{ jobId: JOB_A }]);
    expect(h.state().phase).toBe("canceling");
    h.fake.emit("job-state", jobState(JOB_A, "canceled", "musicdl search canceled"));
    expect(h.state()).toMatchObject({ phase: "idle", response: null, error: null, jobId: null });
  });

  it("returns to searching with the text when the cancel is refused", async () => {
    h.fake.answers.set("musicdl_search_cancel", () => {
      throw "musicdl search not found or already finished";
    });
    const { started } = await begin(h);
    h.searches[0].resolve({ jobId: JOB_A });
    await started;
    await expect(h.state().cancelSearch()).rejects.toBe("musicdl search not found or already finished");
    expect(h.state()).toMatchObject({
      phase: "searching",
      jobId: JOB_A,
      error: "musicdl search not found or already finished",
    });
  });

  it("does nothing on cancel or release in the wrong phase", async () => {
    await h.state().cancelSearch();
    await h.state().releaseSession();
    const { started } = await begin(h);
    h.searches[0].resolve({ jobId: JOB_A });
    await started;
    h.fake.emit("musicdl-search-result", results(JOB_A, 1));
    await h.state().releaseSession();
    expect(h.state().phase).toBe("searching");
    expect(calls(h, "musicdl_session_release")).toEqual([]);
    expect(calls(h, "musicdl_search_cancel")).toEqual([]);
  });

  it("releases the held session back to the start state", async () => {
    await searchTo(h, JOB_A, 1, 2);
    h.state().markQueued(JOB_A, [2]);
    const release = h.state().releaseSession();
    expect(h.state().releaseSession()).toBe(release);
    expect(h.state().phase).toBe("releasing");
    await expect(h.state().startSearch(request)).rejects.toThrow("A musicdl search is already running");
    await release;
    expect(calls(h, "musicdl_session_release")).toEqual([{ sessionId: JOB_A }]);
    const { phase, jobId, response, queuedIndices, error } = h.state();
    expect({ phase, jobId, response, queuedIndices, error }).toEqual(initialMusicSearchData());
  });

  it("stays ready with the text when the release is refused", async () => {
    h.fake.answers.set("musicdl_session_release", () => {
      throw "musicdl search is still running. Please stop the search first";
    });
    await searchTo(h, JOB_A, 1);
    await expect(h.state().releaseSession()).rejects.toBe(
      "musicdl search is still running. Please stop the search first",
    );
    expect(h.state()).toMatchObject({
      phase: "ready",
      error: "musicdl search is still running. Please stop the search first",
    });
    expect(h.state().response?.sessionId).toBe(JOB_A);
  });

  it("marks queued indices only for the held session", async () => {
    await searchTo(h, JOB_A, 2, 5, 9);
    expect(h.state().markQueued(JOB_A, [2, 9])).toBe(true);
    expect(h.state().markQueued(JOB_A, [5, 2])).toBe(true);
    expect(h.state().queuedIndices).toEqual([2, 5, 9]);
    const before = h.state();
    expect(h.state().markQueued(JOB_B, [1])).toBe(false);
    expect(h.state()).toBe(before);
  });

  it("leaves a failed search's message in error", async () => {
    const { started } = await begin(h);
    h.searches[0].resolve({ jobId: JOB_A });
    await started;
    h.fake.emit("job-state", jobState(JOB_A, "failed", "musicdl search failed\nTraceback\nError: x"));
    expect(h.state()).toMatchObject({
      phase: "idle",
      error: "musicdl search failed\nTraceback\nError: x",
      response: null,
    });
  });
});
