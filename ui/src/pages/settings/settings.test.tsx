import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { TooltipProvider } from "@/components/Tooltip";
import { notifications } from "@/lib/notifications";
import { setTransport } from "@/lib/shell/transport";
import type { AppSettings, DependencyStatus, MirrorDependency, ToolName } from "@/lib/types";
import { useUpdateStore } from "@/lib/updateStore";
import { createFakeTransport, type FakeTransport } from "@/test/fakeTransport";
import { AboutPage, updateButtonLabel } from "./AboutPage";
import { DependenciesPage, type DependenciesPageProps } from "./DependenciesPage";
import { GeneralPage } from "./GeneralPage";
import {
  batchRole,
  defaultMirrorSelection,
  hasIncompleteCookieRow,
  isDraftDirty,
  mirrorButtonKey,
  mirrorProgressView,
  pathLine,
  settingsDraft,
  statusBadge,
  terminalButtonKeys,
  toolListHeader,
  toolListOpenByDefault,
  toolRows,
  versionLine,
} from "./model";
import { deferred } from "@/test/deferred";

const saved: AppSettings = {
  defaultOutputDirectory: "/home/u/Out",
  dependencyPreference: "managed",
  proxy: null,
  language: "en",
  cookieFiles: [{ alias: "Main", path: "/c/main.txt" }],
};

function dep(tool: ToolName, patch: Partial<DependencyStatus> = {}): DependencyStatus {
  return {
    tool,
    label: tool.toUpperCase(),
    available: true,
    managedAvailable: false,
    systemAvailable: true,
    source: "system",
    path: `/usr/bin/${tool}`,
    version: "1.0",
    healthCheckFailed: false,
    healthCheckError: null,
    installCommand: null,
    required: false,
    installHint: null,
    ...patch,
  };
}

const mirror = (tool: ToolName, patch: Partial<MirrorDependency> = {}): MirrorDependency => ({
  tool,
  version: "2.0",
  size: 10 * 1024 * 1024,
  updateAvailable: false,
  ...patch,
});

describe("general settings rules", () => {
  const fields = (
    patch: Partial<{ outputDirectory: string; proxy: string; cookieRows: { alias: string; path: string }[] }> = {},
  ) => ({
    outputDirectory: "/home/u/Out",
    proxy: "",
    cookieRows: [{ alias: "Main", path: "/c/main.txt" }],
    ...patch,
  });

  it.each([
    ["unchanged", fields(), false],
    ["blanks in the proxy", fields({ proxy: "   " }), false],
    ["a proxy", fields({ proxy: " http://127.0.0.1:7890 " }), true],
    ["the folder with blanks around it", fields({ outputDirectory: "  /home/u/Out " }), false],
    ["the folder cleared", fields({ outputDirectory: "" }), true],
    ["every cookie row removed", fields({ cookieRows: [] }), true],
    ["a row with blanks", fields({ cookieRows: [{ alias: " Main ", path: "/c/main.txt " }] }), false],
    ["a renamed row", fields({ cookieRows: [{ alias: "Other", path: "/c/main.txt" }] }), true],
    [
      "an added empty row",
      fields({
        cookieRows: [
          { alias: "Main", path: "/c/main.txt" },
          { alias: "", path: "" },
        ],
      }),
      true,
    ],
  ])("%s: dirty is %s", (_name, f, dirty) => {
    expect(isDraftDirty(settingsDraft(f), saved)).toBe(dirty);
  });

  it("trims the draft and finds incomplete rows", () => {
    const draft = settingsDraft(
      fields({ outputDirectory: "  ", proxy: " socks5://h:1 ", cookieRows: [{ alias: " A ", path: "   " }] }),
    );
    expect(draft).toEqual({
      defaultOutputDirectory: null,
      proxy: "socks5://h:1",
      cookieFiles: [{ alias: "A", path: "" }],
    });
    expect(hasIncompleteCookieRow(draft)).toBe(true);
    expect(hasIncompleteCookieRow(settingsDraft(fields()))).toBe(false);
  });
});

describe("dependency rules", () => {
  const list = [
    dep("bbdown", { available: false, systemAvailable: false, source: null, required: true }),
    dep("yt-dlp"),
    dep("ffmpeg", { available: false, required: true }),
    dep("ffprobe", { available: false }),
    dep("deno", { source: "managed", managedAvailable: true }),
  ];

  it("lists the missing tools first, in status order, never ffprobe", () => {
    expect(toolRows(list).map((d) => d.tool)).toEqual(["bbdown", "ffmpeg", "yt-dlp", "deno"]);
  });

  it.each<[string, DependencyStatus[], MirrorDependency[], ReturnType<typeof toolListHeader>]>([
    ["nothing yet", [], [], { kind: "checking" }],
    ["missing tools", list, [mirror("deno", { updateAvailable: true })], { kind: "missing", count: 2 }],
    ["only ffprobe missing", [dep("yt-dlp"), dep("ffprobe", { available: false })], [], { kind: "ready" }],
    [
      "only an optional tool missing",
      [dep("yt-dlp"), dep("aria2", { available: false })],
      [],
      { kind: "requiredReady" },
    ],
    [
      "optional tools missing beside a required one",
      [
        dep("aria2", { available: false }),
        dep("musicdl", { available: false }),
        dep("deno", { available: false, required: true }),
      ],
      [],
      { kind: "missing", count: 1 },
    ],
    ["updates", [dep("deno")], [mirror("deno", { updateAvailable: true })], { kind: "updates", count: 1 }],
    ["ready", [dep("deno")], [mirror("deno")], { kind: "ready" }],
  ])("header with %s", (_name, deps, m, header) => {
    expect(toolListHeader(deps, m)).toEqual(header);
  });

  it("opens by default for missing tools, updates or a running installation", () => {
    expect(toolListOpenByDefault([dep("deno")], [mirror("deno")], false)).toBe(false);
    expect(toolListOpenByDefault([dep("deno")], [mirror("deno")], true)).toBe(true);
    expect(toolListOpenByDefault([dep("deno")], [mirror("deno", { updateAvailable: true })], false)).toBe(true);
    expect(toolListOpenByDefault(list, [], false)).toBe(true);
  });

  it("selects the mirror tools that are missing or have an update", () => {
    const rows = toolRows(list);
    expect(
      defaultMirrorSelection(rows, [mirror("bbdown"), mirror("yt-dlp"), mirror("deno", { updateAvailable: true })]),
    ).toEqual(["bbdown", "deno"]);
  });

  it.each<[string, DependencyStatus, MirrorDependency, string]>([
    ["update", dep("deno", { managedAvailable: true }), mirror("deno", { updateAvailable: true }), "deps.mirrorUpdate"],
    ["reinstall", dep("deno", { managedAvailable: true }), mirror("deno"), "deps.mirrorReinstall"],
    ["install", dep("deno"), mirror("deno"), "deps.mirrorInstall"],
  ])("mirror button: %s", (_n, status, entry, key) => {
    expect(mirrorButtonKey(entry, status)).toBe(key);
  });

  it.each<[string, Partial<DependencyStatus>, ReturnType<typeof terminalButtonKeys>]>([
    ["no command", { available: false }, null],
    [
      "missing",
      { available: false, installCommand: "sudo apt install x" },
      { label: "deps.install", aria: "deps.installAria" },
    ],
    [
      "broken",
      { available: false, healthCheckFailed: true, installCommand: "pipx" },
      { label: "deps.repair", aria: "deps.repairAria" },
    ],
    [
      "managed only",
      { available: true, systemAvailable: false, installCommand: "sudo apt install x" },
      { label: "deps.install", aria: "deps.installAria" },
    ],
    ["on the system", { available: true, systemAvailable: true, installCommand: "sudo apt install x" }, null],
  ])("terminal button: %s", (_n, patch, keys) => {
    expect(terminalButtonKeys(dep("musicdl", patch))).toEqual(keys);
  });

  it.each<[string, Partial<DependencyStatus>, string, string, string]>([
    ["managed", { source: "managed" }, "deps.managed", "1.0", "/usr/bin/python"],
    [
      "system without version or path",
      { version: null, path: null },
      "deps.system",
      "deps.versionUnknown",
      "deps.pathUnknown",
    ],
    [
      "broken",
      { available: false, healthCheckFailed: true, installHint: "pipx install musicdl" },
      "deps.environmentBroken",
      "deps.musicdlEnvironmentBroken",
      "pipx install musicdl",
    ],
    ["missing", { available: false }, "deps.notReady", "deps.notInstalled", "deps.noVersionFound"],
  ])("row lines: %s", (_n, patch, badge, version, path) => {
    const status = dep("python", patch);
    const text = (l: { text: string } | { key: string }) => ("text" in l ? l.text : l.key);
    expect(statusBadge(status).key).toBe(badge);
    expect(text(versionLine(status))).toBe(version);
    expect(text(pathLine(status))).toBe(path);
  });

  it.each<
    [string, { tool: ToolName; received: number; total: number | null }, ToolName[], string, string, number | null]
  >([
    ["preparing alone", { tool: "deno", received: 0, total: null }, ["deno"], "", "preparing", null],
    [
      "first of three",
      { tool: "bbdown", received: 0, total: 100 },
      ["bbdown", "deno", "aria2"],
      "1/3 · ",
      "preparing",
      0,
    ],
    [
      "half way",
      { tool: "deno", received: 5 * 1048576, total: 10 * 1048576 },
      ["bbdown", "deno", "aria2"],
      "2/3 · ",
      "progress 5.0/10.0",
      50,
    ],
    [
      "no size",
      { tool: "aria2", received: 1572864, total: null },
      ["bbdown", "deno", "aria2"],
      "3/3 · ",
      "progress 1.5/?",
      null,
    ],
    ["all received", { tool: "deno", received: 200, total: 200 }, ["deno"], "", "installing", null],
  ])("progress: %s", (_n, installation, queue, prefix, phase, percent) => {
    const view = mirrorProgressView(installation, queue);
    const p = view.phase;
    expect(view.prefix).toBe(prefix);
    expect(p.kind === "progress" ? `progress ${p.received}/${p.total}` : p.kind).toBe(phase);
    expect(view.percent).toBe(percent);
  });

  it("marks the later tools of a batch as queued", () => {
    const inst = { tool: "deno" as ToolName, received: 0, total: null };
    const queue: ToolName[] = ["bbdown", "deno", "aria2"];
    expect([batchRole("bbdown", queue, inst), batchRole("deno", queue, inst), batchRole("aria2", queue, inst)]).toEqual(
      [null, "current", "queued"],
    );
    expect(batchRole("aria2", queue, null)).toBeNull();
  });
});

// --- pages --------------------------------------------------------------------------------------------

let shown: [string | undefined, unknown][] = [];
let fake: FakeTransport;

function useFake(answers: Record<string, unknown> = {}) {
  fake = createFakeTransport(answers);
  setTransport(fake);
  shown = [];
  vi.spyOn(notifications, "show").mockImplementation((r) => {
    shown.push([r.color, r.message]);
    return 1;
  });
}

describe("GeneralPage", { timeout: 30000 }, () => {
  afterEach(() => vi.restoreAllMocks());

  it("saves only a dirty and complete draft, then stays clean", async () => {
    useFake({ "plugin:dialog|open": "/picked/dir" });
    let current = saved;
    const onSave = vi.fn(async (draft) => {
      current = { ...current, ...draft };
      view.rerender(page());
      return current;
    });
    const page = () => (
      <TooltipProvider>
        <GeneralPage settings={current} onSave={onSave} onSetLanguage={() => Promise.resolve()} />
      </TooltipProvider>
    );
    const view = render(page());
    expect(screen.queryByText("Save settings")).toBeNull();
    fireEvent.change(screen.getByLabelText("Global proxy"), { target: { value: "   " } });
    expect(screen.queryByText("Save settings")).toBeNull();

    const restore = screen.getByLabelText("Restore the default value") as HTMLButtonElement;
    expect(restore.disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByLabelText("Choose the default export directory")));
    expect((screen.getByLabelText("Default export directory") as HTMLInputElement).value).toBe("/picked/dir");
    expect(restore.disabled).toBe(false);
    fireEvent.click(restore);
    expect((screen.getByLabelText("Default export directory") as HTMLInputElement).value).toBe("/home/u/Out");

    fireEvent.click(screen.getByText("Add"));
    const rows = () => [...document.querySelectorAll("[data-cookie-row]")] as HTMLElement[];
    fireEvent.change(within(rows()[1]).getByLabelText("Cookie file path"), { target: { value: "/c/b.txt" } });
    await act(async () => fireEvent.click(screen.getByText("Save settings")));
    expect(shown).toEqual([["yellow", "Enter an alias and file path for every cookie"]]);
    expect(onSave).not.toHaveBeenCalled();

    fireEvent.change(within(rows()[1]).getByLabelText("Alias"), { target: { value: " B " } });
    fireEvent.change(screen.getByLabelText("Global proxy"), { target: { value: " http://127.0.0.1:7890 " } });
    await act(async () => fireEvent.click(screen.getByText("Save settings")));
    expect(onSave).toHaveBeenCalledWith({
      defaultOutputDirectory: "/home/u/Out",
      proxy: "http://127.0.0.1:7890",
      cookieFiles: [
        { alias: "Main", path: "/c/main.txt" },
        { alias: "B", path: "/c/b.txt" },
      ],
    });
    expect(shown.at(-1)).toEqual(["teal", "Settings saved"]);
    expect(screen.queryByText("Save settings")).toBeNull();
  });

  it("keeps the edits after a failed save and sends an empty list when every row is removed", async () => {
    useFake();
    const onSave = vi.fn(() => Promise.reject("The default output directory does not exist or is not a directory"));
    render(
      <TooltipProvider>
        <GeneralPage settings={saved} onSave={onSave} onSetLanguage={() => Promise.resolve()} />
      </TooltipProvider>,
    );
    fireEvent.click(screen.getByLabelText("Remove"));
    await act(async () => fireEvent.click(screen.getByText("Save settings")));
    expect(onSave).toHaveBeenCalledWith({ defaultOutputDirectory: "/home/u/Out", proxy: null, cookieFiles: [] });
    expect(shown).toEqual([
      ["red", "Failed to save: The default output directory does not exist or is not a directory"],
    ]);
    expect(screen.getByText("Save settings")).toBeTruthy();
  });

  it("switches the language once at a time and returns the choice when saving fails", async () => {
    useFake();
    const pending = deferred<unknown>();
    const onSetLanguage = vi.fn(() => pending.promise);
    render(
      <TooltipProvider>
        <GeneralPage settings={saved} onSave={vi.fn()} onSetLanguage={onSetLanguage} />
      </TooltipProvider>,
    );
    const choice = (name: string) => screen.getByRole("radio", { name });
    fireEvent.click(choice("English"));
    expect(onSetLanguage).not.toHaveBeenCalled();
    fireEvent.click(choice("简体中文"));
    expect(choice("简体中文").getAttribute("aria-checked")).toBe("true");
    expect((choice("English") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(choice("English"));
    expect(onSetLanguage).toHaveBeenCalledTimes(1);
    await act(async () => pending.reject("disk full"));
    expect(choice("English").getAttribute("aria-checked")).toBe("true");
    expect(shown).toEqual([["red", "Failed to save: disk full"]]);
  });
});

function depsProps(patch: Partial<DependenciesPageProps> = {}): DependenciesPageProps {
  return {
    settings: saved,
    onSave: vi.fn(() => Promise.resolve({ ...saved, dependencyPreference: "system" as const })),
    dependencies: [
      dep("bbdown", {
        available: false,
        systemAvailable: false,
        source: null,
        required: true,
      }),
      dep("yt-dlp", { source: "managed", managedAvailable: true }),
      dep("aria2", { available: false, installCommand: "sudo apt install aria2" }),
      dep("ffprobe", { available: false }),
      dep("musicdl", {
        available: false,
        healthCheckFailed: true,
        healthCheckError: "line 1\nline 2",
        installCommand: "pipx",
      }),
    ],
    loading: false,
    onRefresh: vi.fn(() => Promise.resolve()),
    mirrorDependencies: [mirror("bbdown"), mirror("yt-dlp", { updateAvailable: true }), mirror("aria2")],
    loadingMirror: false,
    mirrorError: null,
    mirrorInstallation: null,
    mirrorQueue: [],
    onMirrorInstall: vi.fn(() => Promise.resolve()),
    ...patch,
  };
}

describe("DependenciesPage", { timeout: 30000 }, () => {
  afterEach(() => vi.restoreAllMocks());

  const renderPage = (props: DependenciesPageProps) => {
    const view = render(
      <TooltipProvider>
        <DependenciesPage {...props} />
      </TooltipProvider>,
    );
    return (next: DependenciesPageProps) =>
      view.rerender(
        <TooltipProvider>
          <DependenciesPage {...next} />
        </TooltipProvider>,
      );
  };
  const rowOf = (tool: string) => document.querySelector(`[data-tool="${tool}"]`) as HTMLElement;

  it("lists the tools with their badges, lines and buttons, and installs the selection in row order", async () => {
    useFake({ dependency_install: null });
    const props = depsProps();
    renderPage(props);
    expect([...document.querySelectorAll("[data-tool]")].map((e) => e.getAttribute("data-tool"))).toEqual([
      "bbdown",
      "aria2",
      "musicdl",
      "yt-dlp",
    ]);
    // the count of the sidebar's badge and the start-up notice: the required tools not ready
    expect(screen.getByText("1 required dependency not ready")).toBeTruthy();
    expect(within(rowOf("musicdl")).getByText("Environment broken")).toBeTruthy();
    expect(rowOf("musicdl").querySelector("[data-health-error]")!.textContent).toBe("line 1\nline 2");
    expect(within(rowOf("yt-dlp")).getByText("App-managed")).toBeTruthy();
    expect(within(rowOf("yt-dlp")).getByText("Update app-managed version")).toBeTruthy();
    expect(within(rowOf("bbdown")).getByText("Install from CDN mirror")).toBeTruthy();
    expect(within(rowOf("bbdown")).getByText("Mirror version 2.0 · 10.0 MB")).toBeTruthy();
    expect(screen.getByLabelText("Reinstall the pipx environment for MUSICDL")).toBeTruthy();

    // the default selection is every mirror tool that is missing or has an update
    fireEvent.click(screen.getByLabelText("Select ARIA2 for batch installation"));
    await act(async () => fireEvent.click(screen.getByText("Install selected from CDN (2)")));
    expect(props.onMirrorInstall).toHaveBeenCalledWith(["bbdown", "yt-dlp"]);

    // BBDown has no system command: only the mirror installs it
    expect(within(rowOf("bbdown")).queryByLabelText("Install BBDOWN using system commands")).toBeNull();
    await act(async () => fireEvent.click(screen.getByLabelText("Install ARIA2 using system commands")));
    expect(fake.calls.filter((c) => c.cmd === "dependency_install")).toEqual([
      { cmd: "dependency_install", args: { tool: "aria2" } },
    ]);
    expect(shown.at(-1)?.[0]).toBe("blue");
    fake.answers.set("dependency_install", () => {
      throw "Failed to open terminal window: no terminal";
    });
    await act(async () => fireEvent.click(screen.getByLabelText("Install ARIA2 using system commands")));
    expect(shown.at(-1)).toEqual(["red", "Failed to start installation: Failed to open terminal window: no terminal"]);
  });

  it("resets the selection when a refresh changes the default list", () => {
    useFake();
    const props = depsProps();
    const rerender = renderPage(props);
    fireEvent.click(screen.getByLabelText("Select BBDOWN for batch installation"));
    expect(screen.getByText("Install selected from CDN (2)")).toBeTruthy();
    rerender({ ...props, mirrorDependencies: [...props.mirrorDependencies] });
    expect(screen.getByText("Install selected from CDN (2)")).toBeTruthy();
    rerender({
      ...props,
      dependencies: props.dependencies.map((d) => (d.tool === "bbdown" ? { ...d, available: true } : d)),
    });
    expect(screen.getByText("Install selected from CDN (2)")).toBeTruthy();
    expect(
      (screen.getByLabelText("Select ARIA2 for batch installation") as HTMLButtonElement).getAttribute("aria-checked"),
    ).toBe("true");
  });

  it("shows the batch's progress: positions, queued tools, sizes and the phases", () => {
    useFake();
    const queue: ToolName[] = ["bbdown", "aria2", "yt-dlp"];
    const props = depsProps({ mirrorQueue: queue, mirrorInstallation: { tool: "bbdown", received: 0, total: null } });
    const rerender = renderPage(props);
    const text = (tool: string) => rowOf(tool).querySelector("[data-progress-text]")?.textContent;
    expect(text("bbdown")).toBe("1/3 · Fetching the manifest and preparing download…");
    expect(within(rowOf("aria2")).getByText("Queued")).toBeTruthy();
    expect(within(rowOf("yt-dlp")).getByText("Queued")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "BBDOWN · Downloading" }).getAttribute("aria-valuenow")).toBeNull();
    for (const b of document.querySelectorAll<HTMLButtonElement>("[data-mirror-button], [data-terminal-button]"))
      expect(b.disabled).toBe(true);

    rerender({ ...props, mirrorInstallation: { tool: "aria2", received: 3 * 1048576, total: 4 * 1048576 } });
    expect(text("aria2")).toBe("2/3 · Downloaded 3.0 / 4.0 MB");
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("75");
    expect(within(rowOf("bbdown")).queryByText("Queued")).toBeNull();
    rerender({ ...props, mirrorInstallation: { tool: "yt-dlp", received: 1048576, total: null } });
    expect(text("yt-dlp")).toBe("3/3 · Downloaded 1.0 / ? MB");
    rerender({ ...props, mirrorInstallation: { tool: "yt-dlp", received: 9, total: 9 } });
    expect(text("yt-dlp")).toBe("3/3 · Verifying and installing…");
  });

  it("changes the preference once at a time, refreshes on success and returns on failure", async () => {
    useFake();
    const pending = deferred<AppSettings>();
    const props = depsProps({
      onSave: vi.fn(() => pending.promise),
      mirrorError: "Failed to fetch the dependency manifest: 404",
    });
    renderPage(props);
    expect(screen.getByRole("alert").textContent).toContain("Failed to fetch the dependency manifest: 404");
    const system = screen.getByRole("radio", { name: "System / Homebrew first" });
    fireEvent.click(system);
    expect(system.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("radio", { name: "App-managed first" }));
    expect(props.onSave).toHaveBeenCalledTimes(1);
    await act(async () => pending.reject("Read-only file system (os error 30)"));
    expect(screen.getByRole("radio", { name: "App-managed first" }).getAttribute("aria-checked")).toBe("true");
    expect(shown).toEqual([["red", "Failed to save: Read-only file system (os error 30)"]]);
    expect(props.onRefresh).not.toHaveBeenCalled();

    (props.onSave as ReturnType<typeof vi.fn>).mockImplementation(() => Promise.resolve(saved));
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "System / Homebrew first" })));
    expect(props.onRefresh).toHaveBeenCalledTimes(1);
  });

  it("says it is checking before the first status and that all is ready after it", () => {
    useFake();
    const rerender = renderPage(depsProps({ dependencies: [], mirrorDependencies: [] }));
    expect(screen.getByText("Checking dependencies")).toBeTruthy();
    rerender(
      depsProps({ dependencies: [dep("yt-dlp"), dep("ffprobe", { available: false })], mirrorDependencies: [] }),
    );
    expect(screen.getByText("All tools ready")).toBeTruthy();
    expect(screen.queryByText(/Install selected/)).toBeNull();
  });
});

describe("AboutPage", { timeout: 30000 }, () => {
  beforeEach(() => useUpdateStore.setState({ update: null, downloading: false, progress: null }));
  afterEach(() => vi.restoreAllMocks());

  const info = { currentVersion: "3.2.0", latestVersion: "3.3.0", updateAvailable: true, releaseUrl: "https://r" };

  it("checks for updates and then offers the update, whose install ends the download state", async () => {
    const install = deferred<unknown>();
    useFake({
      check_for_update: { ...info, updateAvailable: false },
      install_update: () => install.promise,
      "plugin:opener|open_url": null,
    });
    render(
      <TooltipProvider>
        <AboutPage />
      </TooltipProvider>,
    );
    expect(screen.getByText("v3.2.0")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Check for updates")));
    expect(shown).toEqual([["green", "You are on the latest version"]]);
    fake.answers.set("check_for_update", info);
    await act(async () => fireEvent.click(screen.getByText("Check for updates")));
    expect(shown.at(-1)).toEqual(["green", "New version v3.3.0 available"]);
    const button = screen.getByLabelText("Update to v3.3.0");
    await act(async () => fireEvent.click(button));
    expect(useUpdateStore.getState().downloading).toBe(true);
    expect(screen.getByLabelText("Downloading…")).toBeTruthy();
    expect(document.querySelector("[data-update-percent]")).toBeNull();
    act(() => useUpdateStore.getState().setDownloadProgress(50, 200));
    expect(screen.getByLabelText("Downloading… 25%")).toBeTruthy();
    // the percentage stands beside the spinning button, not only in its tooltip
    expect(document.querySelector("[data-update-percent]")?.textContent).toBe("25%");
    const reason = "Tessary was installed by the system's package manager, so it does not replace itself";
    await act(async () => install.reject(reason));
    expect(document.querySelector("[data-update-percent]")).toBeNull();
    expect(shown.at(-1)).toEqual(["red", reason]);
    expect(useUpdateStore.getState().downloading).toBe(false);
    // The reason stays on the page with the release page, where the release can be had by hand.
    expect(screen.getByRole("alert").textContent).toContain(reason);
    await act(async () => fireEvent.click(screen.getByText("Open the release page")));
    expect(fake.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://r"]);
    // A new attempt clears it.
    fake.answers.set("install_update", () => new Promise(() => {}));
    await act(async () => fireEvent.click(screen.getByLabelText("Update to v3.3.0")));
    expect(screen.queryByRole("alert")).toBeNull();

    await act(async () => fireEvent.click(screen.getByLabelText("Open FFmpeg")));
    expect(fake.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url)).toEqual([
      "https://r",
      "https://ffmpeg.org/",
    ]);
    expect([...document.querySelectorAll("[data-credit]")].map((e) => e.getAttribute("data-credit"))).toEqual([
      "FFmpeg",
      "yt-dlp",
      "BBDown",
      "Aria2",
      "Musicdl",
      "Deno",
      "MediaInfo",
    ]);
  });

  it("names the update button by its state", () => {
    expect(updateButtonLabel("4.0.0", false, null)).toBe("Update to v4.0.0");
    expect(updateButtonLabel("4.0.0", true, null)).toBe("Downloading…");
    expect(updateButtonLabel("4.0.0", true, 7)).toBe("Downloading… 7%");
  });
});
