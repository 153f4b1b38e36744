import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { useAppData, checkForUpdateCommand, missingRequired } from "@/lib/appData";
import { appWindow, listen, pageRestored } from "@/lib/shell";
import { shutdownApp } from "@/lib/notifications";
import { activeTaskCount, useTaskStore } from "@/lib/taskStore";
import { applyWindowTheme, useColorScheme } from "@/lib/theme";
import type { LanguageChoice, TaskRecord, UpdateDownloadProgress } from "@/lib/types";
import { useUpdateStore } from "@/lib/updateStore";
import { useWorkspaceSessionStore, workspaceIds, type TaskSeed, type WorkspaceId } from "@/lib/workspaceSessionStore";
import { dependencyLabelsFor } from "@/lib/feature/forms";
import type { FeaturePageProps } from "@/lib/feature/types";
import { notifications } from "@/lib/notifications";
import { applyLanguage, onLanguageChanged, uiText } from "@/i18n";
import { TooltipProvider } from "@/components/Tooltip";
import { canTakeFocus, tabbablesIn } from "@/lib/focus";
import { MediaPage } from "@/pages/media/MediaPage";
import { MusicPage } from "@/pages/music/MusicPage";
import { useMusicSearchStore } from "@/pages/music/musicSearchStore";
import { Aria2Page } from "@/pages/aria2/Aria2Page";
import { BilibiliPage } from "@/pages/bilibili/BilibiliPage";
import { useBilibiliLoginStore } from "@/pages/bilibili/loginStore";
import { NetworkPage } from "@/pages/network/NetworkPage";
import { SettingsFrame } from "@/pages/settings/SettingsFrame";
import { TOAST_SPACE_VARIABLE } from "./AppToaster";
import { TaskCenterPage } from "@/pages/tasks/TaskCenterPage";
import { Sidebar, type SidebarBadge } from "./Sidebar";
import { FeatureWorkspaceHost, type HostedPage } from "./FeatureWorkspaceHost";
import { handOverWarningKey } from "./handOver";
import { CloseGuardDialog, LoadingScreen, StartupTipsDialog, isStartupTipsDismissed } from "./dialogs";
import {
  routeForTask,
  sidebarGroups,
  workspaceIdOf,
  type MediaPage as MediaPageId,
  type PrimarySection,
  type Route,
  type SettingsPage,
} from "@/lib/navigation";

/** Navigation side effects on the feature sessions: visit the target, evict the others. */
export function visitRoute(route: Route): void {
  const sessions = useWorkspaceSessionStore.getState();
  const id = workspaceIdOf(route);
  if (id) sessions.visit(id);
  if (id === "bilibili") void useBilibiliLoginStore.getState().refresh();
  for (const other of workspaceIds) if (other !== id) sessions.evictIfReleasable(other);
}

/** The start of the shown page: its heading, else its first control. */
export function pageStart(): HTMLElement | null {
  const main = document.querySelector("main");
  if (!main) return null;
  return [...main.querySelectorAll<HTMLElement>("h1")].find((h) => canTakeFocus(h)) ?? tabbablesIn(main)[0] ?? null;
}

let restoredNoticeShown = false;

export function AppRoot() {
  // A page loaded again after the window lost its page says so once, instead of the start-up tips.
  const [tipsOpen, setTipsOpen] = useState(() => !pageRestored && !isStartupTipsDismissed());
  // one thing at a time: the start-up notices wait for the tips
  const appData = useAppData({ holdNotices: tipsOpen });
  const [route, setRoute] = useState<Route>({ section: "tasks" });
  const [mediaPage, setMediaPage] = useState<MediaPageId>("pr-compatible");
  const [settingsPage, setSettingsPage] = useState<SettingsPage>("general");
  const [mounted, setMounted] = useState(false);
  const [guardOpen, setGuardOpen] = useState(false);
  const [exiting, setExiting] = useState(false);
  // counts language changes: the kept feature pages render again with the new texts
  const [languageEpoch, rerender] = useReducer((n: number) => n + 1, 0);
  const { colorScheme } = useColorScheme();
  const activeTasks = useTaskStore((s) => activeTaskCount(s.tasks));
  const routeRef = useRef(route);
  routeRef.current = route;

  useEffect(() => {
    if (pageRestored && !restoredNoticeShown) {
      restoredNoticeShown = true;
      notifications.show({ color: "yellow", message: uiText("shell.pageRestored") });
    }
    void useTaskStore.getState().init();
    // a failed subscription is tried again by the next search
    useMusicSearchStore
      .getState()
      .init()
      .catch(() => {});
    useBilibiliLoginStore
      .getState()
      .init()
      .catch(() => {});
    checkForUpdateCommand()
      .then((info) => {
        if (info && info.updateAvailable) useUpdateStore.getState().setUpdate(info);
      })
      .catch((error) => console.warn("startup update check failed:", error));
    const stops: (() => void)[] = [];
    let alive = true;
    const keep = (p: Promise<() => void>) => p.then((stop) => (alive ? stops.push(stop) : stop())).catch(() => {});
    keep(
      listen<UpdateDownloadProgress>("update-download-progress", (e) =>
        useUpdateStore.getState().setDownloadProgress(e.payload?.received ?? 0, e.payload?.total ?? null),
      ),
    );
    keep(
      appWindow.onCloseRequested((event) => {
        if (activeTaskCount(useTaskStore.getState().tasks) > 0) {
          event.preventDefault();
          setGuardOpen(true);
        }
      }),
    );
    return () => {
      alive = false;
      stops.splice(0).forEach((stop) => stop());
    };
  }, []);

  useEffect(() => {
    applyWindowTheme(colorScheme);
  }, [colorScheme]);

  const { releaseNotices } = appData;
  useEffect(() => {
    if (!tipsOpen) releaseNotices();
  }, [tipsOpen, releaseNotices]);

  // before the first paint: the frame the page's document already shows is never replaced by the
  // loading screen
  useLayoutEffect(() => setMounted(true), []);
  useEffect(() => onLanguageChanged(() => rerender()), []);

  const navigate = useCallback((next: Route) => {
    setRoute(next);
    visitRoute(next);
  }, []);

  const onNavigatePrimary = useCallback(
    (section: PrimarySection) => {
      if (section === "media") navigate({ section: "media", page: mediaPage });
      else if (section === "settings") navigate({ section: "settings", page: settingsPage });
      else navigate({ section } as Route);
    },
    [navigate, mediaPage, settingsPage],
  );

  const onNavigatePage = useCallback(
    (page: string) => {
      const current = routeRef.current;
      if (current.section === "media") {
        setMediaPage(page as MediaPageId);
        navigate({ section: "media", page: page as MediaPageId });
      } else if (current.section === "settings") {
        setSettingsPage(page as SettingsPage);
        navigate({ section: "settings", page: page as SettingsPage });
      }
    },
    [navigate],
  );

  const openSettingsPage = useCallback(
    (page: SettingsPage) => {
      setSettingsPage(page);
      navigate({ section: "settings", page });
    },
    [navigate],
  );

  const handOver = useCallback(
    (task: TaskRecord, purpose: TaskSeed["purpose"]) => {
      const target = routeForTask(task);
      const id = workspaceIdOf(target);
      if (!id) return;
      const sessions = useWorkspaceSessionStore.getState();
      if (sessions.sessions[id].status === "retained" && !window.confirm(uiText("app.confirmDiscardDraft"))) return;
      sessions.deliver(id, { task, purpose });
      const warning = handOverWarningKey(task);
      if (warning) notifications.show({ color: "yellow", message: uiText(warning) });
      if (target.section === "media") setMediaPage(target.page);
      navigate(target);
    },
    [navigate],
  );
  const onRerun = useCallback((task: TaskRecord) => handOver(task, "rerun"), [handOver]);
  const onReuse = useCallback((task: TaskRecord) => handOver(task, "reuse"), [handOver]);

  const onSetLanguage = useCallback(
    async (choice: LanguageChoice) => {
      const previous = appData.settings?.language ?? "auto";
      await applyLanguage(choice);
      try {
        return await appData.saveLanguage(choice);
      } catch (error) {
        await applyLanguage(previous);
        throw error;
      }
    },
    [appData],
  );

  const missingDependencies = missingRequired(appData.dependencies).length;
  const statuses: Partial<Record<PrimarySection, SidebarBadge>> = {
    tasks: { count: activeTasks, label: uiText("app.activeTasksLabel", { count: activeTasks }), color: "blue" },
    settings: {
      count: missingDependencies,
      label: uiText("app.missingDepsLabel", { count: missingDependencies }),
      color: "yellow",
    },
  };

  const exit = () => {
    setExiting(true);
    shutdownApp().catch(() => appWindow.destroy().catch(() => {}));
  };

  const workspaceId = workspaceIdOf(route);
  // the media page shown, kept while another section is
  const shownMediaPage = route.section === "media" ? route.page : mediaPage;
  const { dependencies, settings, dependencyMap } = appData;
  const musicdl = dependencyMap.musicdl ?? null;
  const python = dependencyMap.python ?? null;
  const renderFeature = useCallback(
    (id: WorkspaceId, hosted: HostedPage): ReactNode => {
      const props: FeaturePageProps = {
        active: hosted.active,
        seed: hosted.seed,
        onRetain: hosted.onRetain,
        onSubmitted: hosted.onSubmitted,
        dependencyLabels: dependencyLabelsFor(id, dependencies),
        onOpenDependencies: () => openSettingsPage("dependencies"),
      };
      const settingsProps = {
        ...props,
        globalProxy: settings?.proxy || null,
        cookieFiles: settings?.cookieFiles ?? [],
        onAddCookieFile: () => openSettingsPage("general"),
        defaultOutputDirectory: settings?.defaultOutputDirectory ?? null,
      };
      switch (id) {
        case "bilibili":
          return <BilibiliPage {...props} />;
        case "network":
          return <NetworkPage {...settingsProps} />;
        case "aria2":
          return <Aria2Page {...settingsProps} />;
        case "media":
          return <MediaPage {...props} page={shownMediaPage} onNavigatePage={onNavigatePage} />;
        case "music":
          return (
            <MusicPage
              {...props}
              globalProxy={settings?.proxy ?? null}
              cookieFiles={settings?.cookieFiles ?? []}
              onAddCookieFile={() => openSettingsPage("general")}
              dependency={musicdl}
              pythonDependency={python}
              defaultOutputDirectory={settings?.defaultOutputDirectory ?? null}
            />
          );
      }
    },
    // languageEpoch: the pages' texts follow the language
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [dependencies, settings, musicdl, python, shownMediaPage, onNavigatePage, openSettingsPage, languageEpoch],
  );

  if (!mounted) return <LoadingScreen />;

  return (
    <TooltipProvider>
      <div className="flex h-full w-full bg-sidebar">
        <Sidebar
          route={route}
          groups={sidebarGroups}
          statuses={statuses}
          onNavigate={onNavigatePrimary}
          onOpenUpdatePage={() => openSettingsPage("about")}
        />
        {/* The card is drawn around the scroller rather than by it: painted on the CPU, a scroller
            clipped to rounded corners made every change inside it, and every frame of an animation,
            cost several times as much. The scroller sits 4px inside the border, where the rounded
            corners do not reach it. A border, not a shadow, for the same reason. */}
        {/* The notifications at the bottom of the work area keep their room below the scroller, so
            they never cover what it shows (the room is what AppToaster publishes). */}
        <div
          className="my-2 mr-2 flex min-w-0 flex-1 flex-col rounded-xl border border-border bg-card p-1 text-card-foreground"
          style={{ paddingBottom: `max(0.25rem, calc(var(${TOAST_SPACE_VARIABLE}, 0px) - 0.5rem))` }}
        >
          <main className="min-h-0 flex-1 overflow-y-auto bg-card">
            <FeatureWorkspaceHost activeId={workspaceId} render={renderFeature} />
            {!workspaceId && (
              <div key={route.section} className="workspace-enter min-h-full">
                {route.section === "tasks" && <TaskCenterPage onRerun={onRerun} onReuse={onReuse} />}
                {route.section === "settings" && appData.settings && (
                  <SettingsFrame
                    page={route.page}
                    onNavigatePage={onNavigatePage}
                    missingDependencies={missingDependencies}
                    settings={appData.settings}
                    onSave={appData.saveSettings}
                    onSetLanguage={onSetLanguage}
                    onSavePreference={appData.saveDependencyPreference}
                    dependencies={appData.dependencies}
                    loadingDependencies={appData.loadingDependencies}
                    onRefresh={() => Promise.all([appData.refreshDependencies(), appData.refreshMirrorDependencies()])}
                    mirrorDependencies={appData.mirrorDependencies}
                    loadingMirror={appData.loadingMirror}
                    mirrorError={appData.mirrorError}
                    mirrorInstallation={appData.mirrorInstallation}
                    mirrorQueue={appData.mirrorQueue}
                    onMirrorInstall={appData.installMirror}
                  />
                )}
              </div>
            )}
          </main>
        </div>
      </div>
      <StartupTipsDialog open={tipsOpen} onClose={() => setTipsOpen(false)} fallbackFocus={pageStart} />
      <CloseGuardDialog
        open={guardOpen}
        count={activeTasks}
        busy={exiting}
        onCancel={() => setGuardOpen(false)}
        onMinimize={() => {
          setGuardOpen(false);
          appWindow.minimize().catch(() => {});
        }}
        onExit={exit}
      />
    </TooltipProvider>
  );
}
