import { Activity, useCallback, useEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { useAppData, checkForUpdateCommand, missingRequired } from "@/lib/appData";
import { appWindow, listen } from "@/lib/shell";
import { shutdownApp } from "@/lib/notifications";
import { activeTaskCount, useTaskStore } from "@/lib/taskStore";
import { applyWindowTheme, useColorScheme } from "@/lib/theme";
import type { LanguageChoice, TaskRecord, UpdateDownloadProgress } from "@/lib/types";
import { useUpdateStore } from "@/lib/updateStore";
import {
  useWorkspaceSessionStore,
  workspaceIds,
  type TaskSeed,
  type WorkspaceId,
} from "@/lib/workspaceSessionStore";
import { applyLanguage, onLanguageChanged, uiText } from "@/i18n";
import { TooltipProvider } from "@/components/Tooltip";
import { FeaturePlaceholder } from "@/pages/FeaturePlaceholder";
import { MediaPage } from "@/pages/media/MediaPage";
import { SettingsFrame } from "@/pages/settings/SettingsFrame";
import { TaskCenterPage } from "@/pages/tasks/TaskCenterPage";
import { Sidebar, type SidebarBadge } from "./Sidebar";
import { CloseGuardDialog, LoadingScreen, StartupTipsDialog, isStartupTipsDismissed } from "./dialogs";
import {
  routeForTask,
  sidebarGroups,
  workspaceIdOf,
  type MediaPage as MediaPageId,
  type PrimarySection,
  type Route,
  type SettingsPage,
} from "./navigation";

/** Navigation side effects on the feature sessions: visit the target, evict the others. */
export function visitRoute(route: Route): void {
  const sessions = useWorkspaceSessionStore.getState();
  const id = workspaceIdOf(route);
  if (id) sessions.visit(id);
  for (const other of workspaceIds) if (other !== id) sessions.evictIfReleasable(other);
}

interface WorkspaceHostProps {
  activeId: WorkspaceId | null;
  render(id: WorkspaceId, props: { active: boolean; generation: number; seed: TaskSeed | null }): ReactNode;
}

/** Keeps the five feature pages: mounted while their session holds a draft, hidden when not shown. */
function FeatureWorkspaceHost({ activeId, render }: WorkspaceHostProps) {
  const sessions = useWorkspaceSessionStore((s) => s.sessions);
  return (
    <>
      {workspaceIds.map((id) => {
        const session = sessions[id];
        const active = id === activeId;
        if (session.status === "unmounted" && !active) return null;
        return (
          <Activity key={id} mode={active ? "visible" : "hidden"}>
            <div key={session.generation} className="min-h-full" data-workspace={id}>
              {render(id, { active, generation: session.generation, seed: session.seed })}
            </div>
          </Activity>
        );
      })}
    </>
  );
}

export function AppRoot() {
  const appData = useAppData();
  const [route, setRoute] = useState<Route>({ section: "tasks" });
  const [mediaPage, setMediaPage] = useState<MediaPageId>("pr-compatible");
  const [settingsPage, setSettingsPage] = useState<SettingsPage>("general");
  const [mounted, setMounted] = useState(false);
  const [tipsOpen, setTipsOpen] = useState(() => !isStartupTipsDismissed());
  const [guardOpen, setGuardOpen] = useState(false);
  const [exiting, setExiting] = useState(false);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const { colorScheme } = useColorScheme();
  const activeTasks = useTaskStore((s) => activeTaskCount(s.tasks));
  const routeRef = useRef(route);
  routeRef.current = route;

  useEffect(() => {
    void useTaskStore.getState().init();
    checkForUpdateCommand()
      .then((info) => {
        if (info && info.updateAvailable) useUpdateStore.getState().setUpdate(info);
      })
      .catch((error) => console.warn("startup update check failed:", error));
    const stops: (() => void)[] = [];
    let alive = true;
    const keep = (p: Promise<() => void>) =>
      p.then((stop) => (alive ? stops.push(stop) : stop())).catch(() => {});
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

  useEffect(() => {
    setMounted(true);
    return onLanguageChanged(() => rerender());
  }, []);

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
      if (target.section === "media") setMediaPage(target.page);
      useWorkspaceSessionStore.getState().deliver(id, { task, purpose });
      navigate(target);
    },
    [navigate],
  );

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

  if (!mounted) return <LoadingScreen />;

  const workspaceId = workspaceIdOf(route);
  const renderFeature = (id: WorkspaceId): ReactNode => {
    switch (id) {
      case "media":
        return (
          <MediaPage page={route.section === "media" ? route.page : mediaPage} onNavigatePage={onNavigatePage} />
        );
      default:
        return <FeaturePlaceholder title={uiText(`nav.${id}`)} />;
    }
  };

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
        <main className="my-2 mr-2 min-w-0 flex-1 overflow-y-auto rounded-xl bg-card text-card-foreground shadow-[0_1px_3px_rgba(0,0,0,0.06)] ring-1 ring-border">
          <FeatureWorkspaceHost activeId={workspaceId} render={(id) => renderFeature(id)} />
          {!workspaceId && (
            <div key={route.section} className="workspace-enter min-h-full">
              {route.section === "tasks" && (
                <TaskCenterPage onRerun={(t) => handOver(t, "rerun")} onReuse={(t) => handOver(t, "reuse")} />
              )}
              {route.section === "settings" && appData.settings && (
                <SettingsFrame
                  page={route.page}
                  onNavigatePage={onNavigatePage}
                  missingDependencies={missingDependencies}
                  settings={appData.settings}
                  onSetLanguage={onSetLanguage}
                />
              )}
            </div>
          )}
        </main>
      </div>
      <StartupTipsDialog open={tipsOpen} onClose={() => setTipsOpen(false)} />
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
