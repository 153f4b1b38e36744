import { memo, useEffect, useMemo, useState, type ReactNode } from "react";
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
  /** Keep stable (memoise on what the pages show): a new function renders every kept page again. */
  render(id: WorkspaceId, page: HostedPage): ReactNode;
}

interface SlotProps {
  id: WorkspaceId;
  active: boolean;
  generation: number;
  seed: TaskSeed | null;
  render: FeatureWorkspaceHostProps["render"];
}

// True while `active`, and until two frames after it went false: the page that is left is hidden at
// once and told so only after the new page has been painted, so that its render (and whatever its
// effects stop) stays out of the frames that bring the new page.
function useActiveAfterPaint(active: boolean): boolean {
  const [kept, setKept] = useState(active);
  if (active && !kept) setKept(true);
  useEffect(() => {
    if (active || !kept) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(() => setKept(false), 0);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [active, kept]);
  return active || kept;
}

// A kept page renders again only when its own props change, not on every navigation.
const WorkspaceSlot = memo(function WorkspaceSlot({ id, active, generation, seed, render }: SlotProps) {
  const pageActive = useActiveAfterPaint(active);
  const page = useMemo(
    () =>
      render(id, {
        active: pageActive,
        generation,
        seed,
        onRetain: () => useWorkspaceSessionStore.getState().markRetained(id, generation),
        onSubmitted: () => useWorkspaceSessionStore.getState().markReleasable(id, generation),
      }),
    [render, id, pageActive, generation, seed],
  );
  return <>{page}</>;
});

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
          <div
            key={`${id}:${session.generation}`}
            className="min-h-full"
            hidden={!active}
            data-workspace={id}
            data-generation={session.generation}
          >
            <WorkspaceSlot
              id={id}
              active={active}
              generation={session.generation}
              seed={session.seed}
              render={render}
            />
          </div>
        );
      })}
    </>
  );
}
