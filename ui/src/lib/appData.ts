import { useEffect, useState } from "react";
import { createStore, useStore, type StoreApi } from "zustand";
import { invoke, listen, type UnlistenFn } from "@/lib/shell";
import { notifications, setLanguageCommand } from "@/lib/notifications";
import { applyLanguage, uiText } from "@/i18n";
import { missingRequired } from "@/lib/dependencies";
import { firstShowingThisRun } from "@/lib/storage";
import type {
  AppSettings,
  DependencyDownloadProgress,
  DependencyPreference,
  DependencyStatus,
  LanguageChoice,
  MirrorDependency,
  MirrorInstallOutcome,
  SettingsDraft,
  ToolName,
  UpdateInfo,
} from "@/lib/types";

// The start-up notices are shown once a run: a reloaded page does not repeat them.
export const MISSING_TOOLS_NOTICE = "tessary:notice:missing-tools";
export const TOOL_UPDATES_NOTICE = "tessary:notice:tool-updates";

// --- command wrappers ---------------------------------------------------------------------------

export const appSettingsCommand = () => invoke<AppSettings>("app_settings", {});
export const saveAppSettingsCommand = (settings: SettingsDraft) =>
  invoke<AppSettings>("save_app_settings", { settings });
export const setDependencyPreferenceCommand = (preference: DependencyPreference) =>
  invoke<AppSettings>("set_dependency_preference", { preference });
export const dependencyStatusCommand = () => invoke<DependencyStatus[]>("dependency_status", {});
export const dependencyMirrorStatusCommand = () => invoke<MirrorDependency[]>("dependency_mirror_status", {});
export const dependencyInstallCommand = (tool: ToolName) =>
  invoke("dependency_install", { tool }).then(() => undefined);
export const dependencyInstallMirrorCommand = (tools: ToolName[]) =>
  invoke<MirrorInstallOutcome[]>("dependency_install_mirror", { tools });
export const ffmpegEncodersCommand = () => invoke<string[]>("ffmpeg_encoders", {});
export const checkForUpdateCommand = () => invoke<UpdateInfo>("check_for_update", {});
export const installUpdateCommand = () => invoke<string>("install_update", {});

// --- state ---------------------------------------------------------------------------------------

export interface MirrorInstallation {
  tool: ToolName;
  received: number;
  total: number | null;
}

export interface AppDataState {
  dependencies: DependencyStatus[];
  dependencyMap: Partial<Record<ToolName, DependencyStatus>>;
  loadingDependencies: boolean;
  settings: AppSettings | null;
  mirrorDependencies: MirrorDependency[];
  loadingMirror: boolean;
  mirrorError: string | null;
  mirrorInstallation: MirrorInstallation | null;
  mirrorQueue: ToolName[];
}

export interface AppDataOperations {
  saveSettings(draft: SettingsDraft): Promise<AppSettings>;
  saveDependencyPreference(preference: DependencyPreference): Promise<AppSettings>;
  saveLanguage(language: LanguageChoice): Promise<AppSettings>;
  refreshSettings(): Promise<void>;
  refreshDependencies(): Promise<void>;
  refreshMirrorDependencies(): Promise<void>;
  installMirror(tools: ToolName[]): Promise<void>;
}

export type AppData = AppDataState & AppDataOperations;

export function initialAppDataState(): AppDataState {
  return {
    dependencies: [],
    dependencyMap: {},
    loadingDependencies: true,
    settings: null,
    mirrorDependencies: [],
    loadingMirror: true,
    mirrorError: null,
    mirrorInstallation: null,
    mirrorQueue: [],
  };
}

export { missingRequired };

export interface AppDataController extends AppDataOperations {
  store: StoreApi<AppDataState>;
  /** Lets held start-up notices show. */
  releaseNotices(): void;
  /** Starts the first loads and the two listeners; returns the function that stops the listeners. */
  start(): () => void;
}

export interface AppDataOptions {
  /** Keeps the start-up notices back until releaseNotices() (while the start-up tips are open). */
  holdNotices?: boolean;
}

export function createAppData(options: AppDataOptions = {}): AppDataController {
  const store = createStore<AppDataState>()(() => initialAppDataState());
  const set = store.setState;
  let releaseNotices = () => {};
  const noticesReleased = options.holdNotices
    ? new Promise<void>((resolve) => (releaseNotices = resolve))
    : Promise.resolve();

  let seenTools = false;
  let announcedUpdates = false;
  let mirrorCall: Promise<void> | null = null;
  let installing: ToolName[] | null = null;
  let settingsChain: Promise<unknown> = Promise.resolve();
  let progressRegistered: Promise<void> = Promise.resolve();
  // The start-up notices wait until the stored language has been applied, so that they read in
  // the language the page ends up in, and until nothing else is in front of the page.
  let languageSettled: Promise<void> = Promise.resolve();
  const noticesMayShow = (): Promise<unknown> =>
    options.holdNotices ? Promise.all([languageSettled, noticesReleased]) : languageSettled;

  const refreshDependencies = async () => {
    set({ loadingDependencies: true });
    try {
      const answer = await dependencyStatusCommand();
      const list = Array.isArray(answer) ? answer : [];
      const map: Partial<Record<ToolName, DependencyStatus>> = {};
      for (const d of list) map[d.tool] = d;
      set({ dependencies: list, dependencyMap: map });
      if (list.length > 0 && !seenTools) {
        seenTools = true;
        const missing = missingRequired(list);
        if (missing.length > 0) {
          void noticesMayShow().then(
            () =>
              firstShowingThisRun(
                MISSING_TOOLS_NOTICE,
                missing
                  .map((d) => d.tool)
                  .sort()
                  .join(","),
              ) &&
              notifications.show({
                color: "yellow",
                title: uiText("app.dependenciesMissingTitle"),
                message: uiText("app.dependenciesMissingBody", {
                  count: missing.length,
                  names: missing.map((d) => d.label),
                }),
              }),
          );
        }
      }
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    } finally {
      set({ loadingDependencies: false });
    }
  };

  const refreshMirrorDependencies = () => {
    if (mirrorCall) return mirrorCall;
    mirrorCall = (async () => {
      set({ loadingMirror: true });
      try {
        const answer = await dependencyMirrorStatusCommand();
        const list = Array.isArray(answer) ? answer : [];
        set({ mirrorDependencies: list, mirrorError: null });
        const updates = list.filter((m) => m.updateAvailable);
        if (updates.length > 0 && !announcedUpdates) {
          announcedUpdates = true;
          void noticesMayShow().then(
            () =>
              firstShowingThisRun(
                TOOL_UPDATES_NOTICE,
                updates
                  .map((m) => `${m.tool}@${m.version}`)
                  .sort()
                  .join(","),
              ) &&
              notifications.show({
                color: "blue",
                title: uiText("deps.updatesAvailable"),
                message: uiText("deps.updatesAvailableBody", { names: updates.map((m) => m.tool) }),
              }),
          );
        }
      } catch (error) {
        set({ mirrorError: String(error) });
      } finally {
        set({ loadingMirror: false });
        mirrorCall = null;
      }
    })();
    return mirrorCall;
  };

  const refreshSettings = async () => {
    try {
      const settings = await appSettingsCommand();
      set({ settings });
      await applyLanguage(settings.language);
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    }
  };

  // Settings operations run one at a time, each after the previous one has settled.
  const chained = (run: () => Promise<AppSettings>): Promise<AppSettings> => {
    const next = settingsChain.then(run, run).then((settings) => {
      set({ settings });
      return settings;
    });
    settingsChain = next.catch(() => undefined);
    return next;
  };

  const installMirror = async (tools: ToolName[]) => {
    if (installing || tools.length === 0) return;
    installing = [...tools];
    set({ mirrorQueue: [...tools], mirrorInstallation: { tool: tools[0], received: 0, total: null } });
    try {
      await progressRegistered.catch(() => undefined);
      const outcomes = await dependencyInstallMirrorCommand(tools);
      const list = Array.isArray(outcomes) ? outcomes : [];
      const installed = list.filter((o) => o.status === "installed").map((o) => o.tool);
      const lines = list.filter((o) => o.status !== "installed").map((o) => `${o.tool}: ${o.reason ?? ""}`);
      if (lines.length === 0) {
        notifications.show({ color: "teal", message: uiText("deps.mirrorInstalled", { name: installed.join(", ") }) });
      } else {
        notifications.show({
          color: installed.length > 0 ? "yellow" : "red",
          title: uiText("deps.mirrorBatchSummary", {
            installed: installed.length,
            skipped: list.filter((o) => o.status === "skipped").length,
            failed: list.filter((o) => o.status === "failed").length,
          }),
          message: lines.join("\n"),
          className: "tsy-toast-multiline",
        });
      }
      await Promise.all([refreshDependencies(), refreshMirrorDependencies()]);
    } catch (error) {
      notifications.show({ color: "red", message: uiText("deps.mirrorInstallFailed", { error: String(error) }) });
    } finally {
      installing = null;
      set({ mirrorQueue: [], mirrorInstallation: null });
    }
  };

  const start = () => {
    let settled!: () => void;
    languageSettled = new Promise((resolve) => (settled = resolve));
    void refreshDependencies();
    void refreshSettings().finally(settled);
    void refreshMirrorDependencies();
    let stopped = false;
    const stops: UnlistenFn[] = [];
    const keep = (p: Promise<UnlistenFn>) => p.then((stop) => (stopped ? stop() : stops.push(stop)));
    const progress = listen<DependencyDownloadProgress>("dependency-download-progress", (e) => {
      const payload = e.payload;
      if (installing && payload && installing.includes(payload.tool)) {
        set({ mirrorInstallation: { tool: payload.tool, received: payload.received, total: payload.total ?? null } });
      }
    });
    progressRegistered = progress.then(() => undefined);
    keep(progress).catch(() => {});
    keep(
      listen("dependency-install-finished", () => {
        if (!installing) {
          void refreshDependencies();
          void refreshMirrorDependencies();
        }
      }),
    ).catch(() => {});
    return () => {
      stopped = true;
      stops.splice(0).forEach((stop) => stop());
    };
  };

  return {
    store,
    start,
    releaseNotices: () => releaseNotices(),
    refreshDependencies,
    refreshMirrorDependencies,
    refreshSettings,
    saveSettings: (draft) => chained(() => saveAppSettingsCommand(draft)),
    saveDependencyPreference: (preference) => chained(() => setDependencyPreferenceCommand(preference)),
    saveLanguage: (language) => chained(() => setLanguageCommand(language)),
    installMirror,
  };
}

/** Called once by the application root: the settings, the tools and their mirror packages. */
export function useAppData(options: AppDataOptions = {}): AppData & { releaseNotices(): void } {
  const [controller] = useState(() => createAppData(options));
  const state = useStore(controller.store);
  useEffect(() => controller.start(), [controller]);
  return {
    ...state,
    saveSettings: controller.saveSettings,
    saveDependencyPreference: controller.saveDependencyPreference,
    saveLanguage: controller.saveLanguage,
    refreshSettings: controller.refreshSettings,
    refreshDependencies: controller.refreshDependencies,
    refreshMirrorDependencies: controller.refreshMirrorDependencies,
    installMirror: controller.installMirror,
    releaseNotices: controller.releaseNotices,
  };
}
