import { Activity, type ReactNode } from "react";
import { useWorkspaceSessionStore, workspaceIds, type TaskSeed, type WorkspaceId } from "@/lib/workspaceSessionStore";

export interface HostedPage {
  active: boolean;
  generation: number;
  seed: TaskSeed | null;
  onRetain(): void;
  onSubmitted(): void;
}

export interface FeatureWorkspaceHostProps {
  activeId: WorkspaceId | null;
  render(id: WorkspaceId, page: HostedPage): ReactNode;
}

function hostedPage(id: WorkspaceId, active: boolean, generation: number, seed: TaskSeed | null): HostedPage {
  return {
    active,
    generation,
    seed,
    onRetain: () => useWorkspaceSessionStore.getState().markRetained(id, generation),
    onSubmitted: () => useWorkspaceSessionStore.getState().markReleasable(id, generation),
  };
}

/**
 * Keeps the five feature pages: a page is rendered while its session holds a draft or while it is
 * shown, hidden with its state kept otherwise (its effects, such as a pending preview, stop), and
 * created afresh when its session's generation changes.
 */
export function FeatureWorkspaceHost({ activeId, render }: FeatureWorkspaceHostProps) {
  const sessions = useWorkspaceSessionStore((s) => s.sessions);
  return (
    <>
      {workspaceIds.map((id) => {
        const session = sessions[id];
        const active = id === activeId;
        if (session.status === "unmounted" && !active) return null;
        return (
          <Activity key={id} mode={active ? "visible" : "hidden"}>
            <div
              key={session.generation}
              className="min-h-full"
              data-workspace={id}
              data-generation={session.generation}
            >
              {render(id, hostedPage(id, active, session.generation, session.seed))}
            </div>
          </Activity>
        );
      })}
    </>
  );
}
