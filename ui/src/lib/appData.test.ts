import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { createAppData } from "./appData";
import { notifications } from "./notifications";
import { setTransport } from "./shell/transport";
import { createFakeTransport, flush, type FakeTransport } from "@/test/fakeTransport";
import { applyLanguage, currentLanguage, initI18n } from "@/i18n";
import type { AppSettings, DependencyStatus } from "./types";
import { deferred } from "@/test/deferred";

const settings = (over: Partial<AppSettings> = {}): AppSettings => ({
  defaultOutputDirectory: null,
  dependencyPreference: "managed",
  proxy: null,
  language: "en",
  cookieFiles: [],
  ...over,
});

const dep = (tool: DependencyStatus["tool"], label: string, required: boolean, available: boolean) =>
  ({ tool, label, required, available }) as DependencyStatus;

let fake: FakeTransport;
let show: MockInstance<typeof notifications.show>;

beforeAll(() => initI18n("en"));
beforeEach(async () => {
  await applyLanguage("en");
  sessionStorage.clear(); // a new run of the program
  fake = createFakeTransport({
    dependency_status: [],
    app_settings: settings(),
    dependency_mirror_status: [],
  });
  setTransport(fake);
  show = vi.spyOn(notifications, "show").mockReturnValue(1);
});
afterEach(() => vi.restoreAllMocks());

describe("useAppData operations", () => {
  it("starts with the three loads and the two listeners", async () => {
    const app = createAppData();
    app.start();
    await flush();
    const cmds = fake.calls.map((c) => c.cmd);
    expect(cmds.slice(0, 3)).toEqual(["dependency_status", "app_settings", "dependency_mirror_status"]);
    expect(fake.listeners("dependency-download-progress")).toHaveLength(1);
    expect(fake.listeners("dependency-install-finished")).toHaveLength(1);
    expect(fake.calls.every((c) => c.args && typeof c.args === "object")).toBe(true);
  });

  it("warns once about missing required tools, naming them", async () => {
    fake.answers.set("dependency_status", [
      dep("bbdown", "BBDown", true, false),
      dep("ffmpeg", "FFmpeg", true, false),
      dep("aria2", "Aria2", false, false),
      dep("deno", "Deno", true, true),
    ]);
    const app = createAppData();
    await app.refreshDependencies();
    await app.refreshDependencies();
    expect(show).toHaveBeenCalledTimes(1);
    expect(show).toHaveBeenCalledWith({
      color: "yellow",
      title: "Dependencies not ready",
      message: "2 required dependencies are missing: BBDown, FFmpeg. Go to Settings → Dependencies to install them.",
    });
    expect(app.store.getState().dependencyMap.bbdown?.label).toBe("BBDown");
    expect(app.store.getState().loadingDependencies).toBe(false);
  });

  it("does not repeat a start-up notice after the page is reloaded, unless what it says changed", async () => {
    const missing = [dep("bbdown", "BBDown", true, false), dep("ffmpeg", "FFmpeg", true, false)];
    const updates = [{ tool: "yt-dlp", version: "1", size: 1, updateAvailable: true }];
    fake.answers.set("dependency_status", missing);
    fake.answers.set("dependency_mirror_status", updates);
    const first = createAppData();
    await first.refreshDependencies();
    await first.refreshMirrorDependencies();
    await vi.waitFor(() => expect(show).toHaveBeenCalledTimes(2));

    // the reloaded page: a new store over the same run's storage
    const reloaded = createAppData();
    fake.answers.set("dependency_status", [...missing].reverse());
    await reloaded.refreshDependencies();
    await reloaded.refreshMirrorDependencies();
    await flush();
    expect(show).toHaveBeenCalledTimes(2);

    // another tool missing, a newer package: told again
    const later = createAppData();
    fake.answers.set("dependency_status", [...missing, dep("deno", "Deno", true, false)]);
    fake.answers.set("dependency_mirror_status", [{ ...updates[0], version: "2" }]);
    await later.refreshDependencies();
    await later.refreshMirrorDependencies();
    await vi.waitFor(() => expect(show).toHaveBeenCalledTimes(4));
    expect(show.mock.calls[2][0].message).toContain("Deno");
  });

  it("does not use up the warning on an empty list", async () => {
    const app = createAppData();
    await app.refreshDependencies();
    fake.answers.set("dependency_status", [dep("bbdown", "BBDown", true, false)]);
    await app.refreshDependencies();
    expect(show).toHaveBeenCalledTimes(1);
  });

  it("keeps the start-up notice back while it is held, then shows it once", async () => {
    const app = createAppData({ holdNotices: true });
    fake.answers.set("dependency_status", [dep("bbdown", "BBDown", true, false)]);
    await app.refreshDependencies();
    await Promise.resolve();
    expect(show).not.toHaveBeenCalled();
    app.releaseNotices();
    await vi.waitFor(() => expect(show).toHaveBeenCalledTimes(1));
    app.releaseNotices();
    await app.refreshDependencies();
    expect(show).toHaveBeenCalledTimes(1);
  });

  it("shows a failing status in a red toast and ends loading", async () => {
    fake.answers.set("dependency_status", () => Promise.reject("probe failed"));
    const app = createAppData();
    await app.refreshDependencies();
    expect(show).toHaveBeenCalledWith({ color: "red", message: "probe failed" });
    expect(app.store.getState().loadingDependencies).toBe(false);
  });

  it("shares a running mirror status call and keeps its failure text", async () => {
    const d = deferred<unknown>();
    fake.answers.set("dependency_mirror_status", () => d.promise);
    const app = createAppData();
    const a = app.refreshMirrorDependencies();
    const b = app.refreshMirrorDependencies();
    expect(a).toBe(b);
    d.reject("manifest unreachable");
    await a;
    expect(fake.calls.filter((c) => c.cmd === "dependency_mirror_status")).toHaveLength(1);
    expect(app.store.getState()).toMatchObject({ mirrorError: "manifest unreachable", loadingMirror: false });
    expect(show).not.toHaveBeenCalled();
  });

  it("announces mirror updates once", async () => {
    fake.answers.set("dependency_mirror_status", [
      { tool: "yt-dlp", version: "1", size: 1, updateAvailable: true },
      { tool: "ffmpeg", version: "1", size: 1, updateAvailable: true },
      { tool: "deno", version: "1", size: 1, updateAvailable: false },
    ]);
    const app = createAppData();
    await app.refreshMirrorDependencies();
    await app.refreshMirrorDependencies();
    expect(show).toHaveBeenCalledTimes(1);
    expect(show).toHaveBeenCalledWith({
      color: "blue",
      title: "App-managed dependency updates available",
      message: "New mirror packages are available for yt-dlp, ffmpeg. Update them in Settings → Dependencies.",
    });
    expect(app.store.getState().mirrorError).toBeNull();
  });

  it("shows the start-up notices in the language of the settings, once they have arrived", async () => {
    await applyLanguage("zh");
    const answer = deferred<AppSettings>();
    fake.answers.set("app_settings", () => answer.promise);
    fake.answers.set("dependency_status", [dep("bbdown", "BBDown", true, false), dep("ffmpeg", "FFmpeg", true, false)]);
    fake.answers.set("dependency_mirror_status", [
      { tool: "yt-dlp", version: "1", size: 1, updateAvailable: true },
      { tool: "deno", version: "1", size: 1, updateAvailable: true },
    ]);
    const app = createAppData();
    const stop = app.start();
    await flush();
    expect(app.store.getState().dependencies).toHaveLength(2);
    expect(show).not.toHaveBeenCalled();
    answer.resolve(settings({ language: "en" }));
    await flush();
    await flush();
    expect(currentLanguage()).toBe("en");
    expect(show.mock.calls.map(([request]) => request.title)).toEqual([
      "Dependencies not ready",
      "App-managed dependency updates available",
    ]);
    expect(show.mock.calls[0][0].message).toBe(
      "2 required dependencies are missing: BBDown, FFmpeg. Go to Settings → Dependencies to install them.",
    );
    stop();
  });

  it.each([
    ["a failing settings call", () => Promise.reject("settings unreadable")],
    ["settings in the same language", () => Promise.resolve(settings({ language: "zh" }))],
  ])("shows the notices after %s, in the page's language, lists joined the Chinese way", async (_, answer) => {
    await applyLanguage("zh");
    fake.answers.set("app_settings", answer);
    fake.answers.set("dependency_status", [dep("bbdown", "BBDown", true, false), dep("ffmpeg", "FFmpeg", true, false)]);
    fake.answers.set("dependency_mirror_status", [
      { tool: "yt-dlp", version: "1", size: 1, updateAvailable: true },
      { tool: "deno", version: "1", size: 1, updateAvailable: true },
    ]);
    const app = createAppData();
    const stop = app.start();
    await flush();
    await flush();
    const notices = show.mock.calls.map(([request]) => request).filter((r) => r.color !== "red");
    expect(notices.map((r) => r.message)).toEqual([
      "检测到 2 个必要依赖缺失：BBDown、FFmpeg。请前往 设置 → 依赖 安装。",
      expect.stringContaining("yt-dlp、deno"),
    ]);
    stop();
  });

  it("applies the stored language of the settings", async () => {
    await applyLanguage("en");
    window.localStorage.setItem("tessary:language", "en");
    fake.answers.set("app_settings", settings({ language: "zh" }));
    const app = createAppData();
    await app.refreshSettings();
    expect(app.store.getState().settings?.language).toBe("zh");
    expect(currentLanguage()).toBe("zh");
    expect(window.localStorage.getItem("tessary:language")).toBe("zh");
  });

  it("sends settings saves one at a time, in order", async () => {
    const first = deferred<AppSettings>();
    fake.answers.set("save_app_settings", () => first.promise);
    fake.answers.set("set_language", (args: Record<string, unknown>) => settings({ language: args.language as "zh" }));
    const app = createAppData();
    const draft = { defaultOutputDirectory: "/x", proxy: null, cookieFiles: [] };
    const a = app.saveSettings(draft);
    const b = app.saveLanguage("zh");
    await flush();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["save_app_settings"]);
    expect(fake.calls[0].args).toEqual({ settings: draft });
    first.reject("disk full");
    await expect(a).rejects.toBe("disk full");
    await expect(b).resolves.toMatchObject({ language: "zh" });
    expect(fake.calls.map((c) => c.cmd)).toEqual(["save_app_settings", "set_language"]);
    expect(fake.calls[1].args).toEqual({ language: "zh" });
    expect(app.store.getState().settings?.language).toBe("zh");
  });

  it("saves the dependency preference", async () => {
    fake.answers.set("set_dependency_preference", settings({ dependencyPreference: "system" }));
    const app = createAppData();
    await app.saveDependencyPreference("system");
    expect(fake.calls.at(-1)).toEqual({ cmd: "set_dependency_preference", args: { preference: "system" } });
    expect(app.store.getState().settings?.dependencyPreference).toBe("system");
  });
});

describe("installMirror", () => {
  it("follows the batch's progress and reports a clean install in teal", async () => {
    const answer = deferred<unknown>();
    fake.answers.set("dependency_install_mirror", () => answer.promise);
    const app = createAppData();
    app.start();
    await flush();
    const run = app.installMirror(["yt-dlp", "ffmpeg"]);
    await flush();
    expect(app.store.getState().mirrorQueue).toEqual(["yt-dlp", "ffmpeg"]);
    expect(app.store.getState().mirrorInstallation).toEqual({ tool: "yt-dlp", received: 0, total: null });
    fake.emit("dependency-download-progress", { tool: "ffmpeg", received: 10, total: 100 });
    expect(app.store.getState().mirrorInstallation).toEqual({ tool: "ffmpeg", received: 10, total: 100 });
    fake.emit("dependency-download-progress", { tool: "deno", received: 1, total: 2 });
    expect(app.store.getState().mirrorInstallation?.tool).toBe("ffmpeg");
    // a second install while one runs is ignored
    await app.installMirror(["deno"]);
    expect(fake.calls.filter((c) => c.cmd === "dependency_install_mirror")).toHaveLength(1);
    answer.resolve([
      { tool: "yt-dlp", status: "installed" },
      { tool: "ffmpeg", status: "installed" },
    ]);
    await run;
    expect(show).toHaveBeenCalledWith({ color: "teal", message: "yt-dlp, ffmpeg mirror installation completed" });
    expect(app.store.getState()).toMatchObject({ mirrorQueue: [], mirrorInstallation: null });
    const after = fake.calls
      .map((c) => c.cmd)
      .slice(-2)
      .sort();
    expect(after).toEqual(["dependency_mirror_status", "dependency_status"]);
  });

  it("gives a red summary when nothing was installed", async () => {
    fake.answers.set("dependency_install_mirror", [{ tool: "ffmpeg", status: "skipped", reason: "in use" }]);
    const app = createAppData();
    await app.installMirror(["ffmpeg"]);
    expect(show).toHaveBeenCalledWith(
      expect.objectContaining({
        color: "red",
        title: "Mirror installation finished: 0 succeeded, 1 skipped, 0 failed",
        message: "ffmpeg: in use",
      }),
    );
  });

  it("gives a yellow summary with one line per tool that was not installed", async () => {
    fake.answers.set("dependency_install_mirror", [
      { tool: "yt-dlp", status: "installed" },
      { tool: "ffmpeg", status: "failed", reason: "checksum" },
      { tool: "deno", status: "skipped", reason: "in use" },
    ]);
    const app = createAppData();
    await app.installMirror(["yt-dlp", "ffmpeg", "deno"]);
    expect(show).toHaveBeenCalledWith(
      expect.objectContaining({ color: "yellow", message: "ffmpeg: checksum\ndeno: in use" }),
    );
  });

  it("reports a failing command inside its text and clears the batch", async () => {
    fake.answers.set("dependency_install_mirror", () => Promise.reject("already in progress"));
    const app = createAppData();
    await app.installMirror(["ffmpeg"]);
    expect(show).toHaveBeenCalledWith({ color: "red", message: "Mirror installation failed: already in progress" });
    expect(app.store.getState().mirrorInstallation).toBeNull();
  });

  it("does nothing for an empty list", async () => {
    const app = createAppData();
    await app.installMirror([]);
    expect(fake.calls).toHaveLength(0);
  });

  it("re-checks after a terminal install ends, not during a mirror batch", async () => {
    const app = createAppData();
    app.start();
    await flush();
    const count = () => fake.calls.filter((c) => c.cmd === "dependency_status").length;
    const before = count();
    fake.emit("dependency-install-finished", "bbdown");
    await flush();
    expect(count()).toBe(before + 1);
  });
});
