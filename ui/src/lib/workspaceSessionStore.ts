import { create } from "zustand";
import type { TaskRecord } from "@/lib/types";

export const workspaceIds = ["bilibili", "network", "aria2", "music", "media"] as const;
export type WorkspaceId = (typeof workspaceIds)[number];

export interface TaskSeed {
  task: TaskRecord;
  purpose: "rerun" | "reuse";
}

export interface WorkspaceSession {
  status: "unmounted" | "retained" | "releasable";
  generation: number;
  seed: TaskSeed | null;
}

export type WorkspaceSessions = Record<WorkspaceId, WorkspaceSession>;

export function initialSessions(): WorkspaceSessions {
  const sessions = {} as WorkspaceSessions;
  for (const id of workspaceIds) sessions[id] = { status: "unmounted", generation: 0, seed: null };
  return sessions;
}

function replace(sessions: WorkspaceSessions, id: WorkspaceId, session: WorkspaceSession): WorkspaceSessions {
  return { ...sessions, [id]: session };
}

// Pure transitions; each returns the same object when nothing changes.

export function visitSession(sessions: WorkspaceSessions, id: WorkspaceId): WorkspaceSessions {
  const s = sessions[id];
  if (s.status === "retained") return sessions;
  return replace(sessions, id, { ...s, status: "retained" });
}

export function deliverSession(sessions: WorkspaceSessions, id: WorkspaceId, seed: TaskSeed): WorkspaceSessions {
  const s = sessions[id];
  return replace(sessions, id, {
    status: s.status === "unmounted" ? "unmounted" : "retained",
    generation: s.generation + 1,
    seed,
  });
}

export function markSessionRetained(
  sessions: WorkspaceSessions,
  id: WorkspaceId,
  generation: number,
): WorkspaceSessions {
  const s = sessions[id];
  if (s.status !== "releasable" || s.generation !== generation) return sessions;
  return replace(sessions, id, { ...s, status: "retained" });
}

export function markSessionReleasable(
  sessions: WorkspaceSessions,
  id: WorkspaceId,
  generation: number,
): WorkspaceSessions {
  const s = sessions[id];
  if (s.status !== "retained" || s.generation !== generation) return sessions;
  return replace(sessions, id, { ...s, status: "releasable" });
}

export function evictSessionIfReleasable(sessions: WorkspaceSessions, id: WorkspaceId): WorkspaceSessions {
  const s = sessions[id];
  if (s.status !== "releasable") return sessions;
  return replace(sessions, id, { status: "unmounted", generation: s.generation + 1, seed: null });
}

export interface WorkspaceSessionStoreState {
  sessions: WorkspaceSessions;
  visit(id: WorkspaceId): void;
  deliver(id: WorkspaceId, seed: TaskSeed): void;
  markRetained(id: WorkspaceId, generation: number): void;
  markReleasable(id: WorkspaceId, generation: number): void;
  evictIfReleasable(id: WorkspaceId): void;
}

export const useWorkspaceSessionStore = create<WorkspaceSessionStoreState>()((set) => {
  // Leaves the state object untouched when the transition changes nothing.
  const apply = (fn: (sessions: WorkspaceSessions) => WorkspaceSessions) =>
    set((state) => {
      const next = fn(state.sessions);
      return next === state.sessions ? state : { sessions: next };
    });
  return {
    sessions: initialSessions(),
    visit: (id) => apply((s) => visitSession(s, id)),
    deliver: (id, seed) => apply((s) => deliverSession(s, id, seed)),
    markRetained: (id, generation) => apply((s) => markSessionRetained(s, id, generation)),
    markReleasable: (id, generation) => apply((s) => markSessionReleasable(s, id, generation)),
    evictIfReleasable: (id) => apply((s) => evictSessionIfReleasable(s, id)),
  };
});
