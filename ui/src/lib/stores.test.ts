import { beforeEach, describe, expect, it } from "vitest";
import { downloadPercent, useUpdateStore } from "./updateStore";
import { initialSessions, useWorkspaceSessionStore, workspaceIds, type TaskSeed } from "./workspaceSessionStore";
import type { TaskRecord } from "./types";

describe("UpdateStore", () => {
  beforeEach(() => useUpdateStore.setState({ update: null, downloading: false, progress: null }));

  it.each([
    [50, 200, 25],
    [199, 200, 99],
    [200, 200, 100],
    [10, null, null],
    [10, 0, null],
    [10, -5, null],
  ])("gives %s of %s as %s percent", (received, total, expected) => {
    expect(downloadPercent(received, total)).toBe(expected);
  });

  it("brackets a download and applies progress whether or not it runs", () => {
    const s = useUpdateStore.getState();
    s.setDownloadProgress(50, 200);
    expect(useUpdateStore.getState().progress).toBe(25);
    s.startDownload();
    expect(useUpdateStore.getState()).toMatchObject({ downloading: true, progress: null });
    s.setDownloadProgress(1, 3);
    expect(useUpdateStore.getState().progress).toBe(33);
    s.finishDownload();
    expect(useUpdateStore.getState()).toMatchObject({ downloading: false, progress: null });
    const info = { currentVersion: "3.2.0", latestVersion: "3.3.0", updateAvailable: true, releaseUrl: "" };
    s.setUpdate(info);
    expect(useUpdateStore.getState().update).toBe(info);
  });
});

const seed = (purpose: "rerun" | "reuse" = "rerun"): TaskSeed => ({ task: { id: "t" } as TaskRecord, purpose });

describe("WorkspaceSessionStore", () => {
  beforeEach(() => useWorkspaceSessionStore.setState({ sessions: initialSessions() }));
  const get = () => useWorkspaceSessionStore.getState();

  it("holds exactly the five feature ids, unmounted", () => {
    expect(Object.keys(get().sessions)).toEqual(["bilibili", "network", "aria2", "music", "media"]);
    for (const id of workspaceIds)
      expect(get().sessions[id]).toEqual({ status: "unmounted", generation: 0, seed: null });
  });

  it("walks the session table", () => {
    get().visit("network");
    expect(get().sessions.network.status).toBe("retained");
    get().markReleasable("network", 0);
    expect(get().sessions.network.status).toBe("releasable");
    get().markRetained("network", 0);
    expect(get().sessions.network.status).toBe("retained");
    get().markReleasable("network", 0);
    get().evictIfReleasable("network");
    expect(get().sessions.network).toEqual({ status: "unmounted", generation: 1, seed: null });
  });

  it("keeps a delivered unmounted session unmounted until visited", () => {
    const s = seed();
    get().deliver("media", s);
    expect(get().sessions.media).toEqual({ status: "unmounted", generation: 1, seed: s });
    get().visit("media");
    expect(get().sessions.media).toEqual({ status: "retained", generation: 1, seed: s });
    get().deliver("media", seed("reuse"));
    expect(get().sessions.media.generation).toBe(2);
    expect(get().sessions.media.status).toBe("retained");
  });

  it("makes a releasable session retained on deliver and visit", () => {
    get().visit("aria2");
    get().markReleasable("aria2", 0);
    get().visit("aria2");
    expect(get().sessions.aria2.status).toBe("retained");
    get().markReleasable("aria2", 0);
    get().deliver("aria2", seed());
    expect(get().sessions.aria2).toMatchObject({ status: "retained", generation: 1 });
  });

  it("leaves the state untouched when nothing changes", () => {
    const before = get().sessions;
    get().markReleasable("bilibili", 0); // unmounted
    get().markRetained("bilibili", 0); // unmounted
    get().evictIfReleasable("bilibili");
    expect(get().sessions).toBe(before);
    get().visit("bilibili");
    const retained = get().sessions;
    get().visit("bilibili");
    get().markRetained("bilibili", 0);
    get().evictIfReleasable("bilibili"); // retained sessions stay
    get().markReleasable("bilibili", 7); // an old or other generation
    expect(get().sessions).toBe(retained);
  });
});
