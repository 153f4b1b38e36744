// The music search: one store for the life of the page, fed by the search job's two events.
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { listen } from "@/lib/shell";
import { notifications } from "@/lib/notifications";
import type { JobIdResponse, JobState, MusicSearchResultPayload } from "@/lib/types";
import { uiText } from "@/i18n";
import { musicdlSearch, musicdlSearchCancel, musicdlSessionRelease, type MusicdlSearchRequest } from "./commands";

export type MusicSearchPhase = "idle" | "starting" | "searching" | "canceling" | "ready" | "releasing";

export interface MusicSearchData {
  phase: MusicSearchPhase;
  jobId: string | null;
  response: MusicSearchResultPayload | null;
  queuedIndices: number[];
  error: string | null;
}

export interface MusicSearchStoreState extends MusicSearchData {
  init(): Promise<void>;
  startSearch(request: MusicdlSearchRequest): Promise<JobIdResponse>;
  cancelSearch(): Promise<void>;
  releaseSession(): Promise<void>;
  markQueued(sessionId: string, indices: readonly number[]): boolean;
}

/** What a job's events left before its start command answered. */
export interface EarlyEntry {
  response?: MusicSearchResultPayload;
  terminal?: JobState;
}

export const MUSIC_TOOL = "musicdl";

export const initialMusicSearchData = (): MusicSearchData => ({
  phase: "idle",
  jobId: null,
  response: null,
  queuedIndices: [],
  error: null,
});

/** A failure as text: an error's message, or the failure itself (the back end rejects with plain texts). */
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * The end of a search: a completed one with its results becomes the held session, anything else
 * drops the results (a failed one keeps its message).
 */
export function finishSearch(
  state: MusicSearchData,
  terminal: JobState,
  response: MusicSearchResultPayload | null | undefined,
): MusicSearchData {
  if (terminal.state === "completed" && response) {
    // indices queued from an older session do not belong to this one
    const sameSession = state.response?.sessionId === response.sessionId;
    return {
      ...state,
      phase: "ready",
      jobId: null,
      response,
      queuedIndices: sameSession ? state.queuedIndices : [],
      error: null,
    };
  }
  return {
    phase: "idle",
    jobId: null,
    response: null,
    queuedIndices: [],
    error: terminal.state === "failed" ? terminal.message : null,
  };
}

/** Union of both lists, ascending, without repeats. */
export function mergeQueued(held: readonly number[], added: readonly number[]): number[] {
  return [...new Set([...held, ...added])].sort((a, b) => a - b);
}

function isResultPayload(value: unknown): value is MusicSearchResultPayload {
  const v = value as MusicSearchResultPayload | null;
  return !!v && typeof v.sessionId === "string" && Array.isArray(v.results);
}

function isOwnTerminal(value: unknown): value is JobState {
  const v = value as JobState | null;
  return !!v && typeof v.jobId === "string" && v.tool === MUSIC_TOOL && v.state !== "running";
}

export interface MusicSearchStoreHandle {
  store: UseBoundStore<StoreApi<MusicSearchStoreState>>;
  /** Delivers an event payload as the subscriptions do (also used by tests). */
  onSearchResult(payload: unknown): void;
  onJobState(payload: unknown): void;
  /** Back to the start state, with no subscription and nothing in flight (tests only). */
  reset(): void;
}

export function createMusicSearchStore(): MusicSearchStoreHandle {
  let initPromise: Promise<void> | null = null;
  let starting: Promise<JobIdResponse> | null = null;
  let canceling: Promise<void> | null = null;
  let releasing: Promise<void> | null = null;
  const early = new Map<string, EarlyEntry>();

  const entryOf = (id: string): EarlyEntry => {
    let entry = early.get(id);
    if (!entry) {
      entry = {};
      early.set(id, entry);
    }
    return entry;
  };

  const store = create<MusicSearchStoreState>()((set, get) => {
    const data = (): MusicSearchData => {
      const { phase, jobId, response, queuedIndices, error } = get();
      return { phase, jobId, response, queuedIndices, error };
    };

    const init = (): Promise<void> => {
      if (!initPromise) {
        const attempt = (async () => {
          const stopResults = await listen<unknown>("musicdl-search-result", (e) => onSearchResult(e.payload));
          try {
            await listen<unknown>("job-state", (e) => onJobState(e.payload));
          } catch (error) {
            stopResults();
            throw error;
          }
        })();
        initPromise = attempt;
        attempt.catch(() => {
          if (initPromise === attempt) initPromise = null;
        });
      }
      return initPromise;
    };

    const startSearch = (request: MusicdlSearchRequest): Promise<JobIdResponse> => {
      if (starting) return starting;
      const { phase } = get();
      if (phase !== "idle" && phase !== "ready") return Promise.reject(new Error(uiText("music.sessionBusy")));
      const replaced = get().response?.sessionId ?? null;
      set({ phase: "starting", error: null });
      early.clear();
      const run = (async () => {
        let answer: JobIdResponse;
        try {
          await init();
          answer = await musicdlSearch(request);
        } catch (error) {
          early.clear();
          set({ phase: get().response ? "ready" : "idle", jobId: null, error: failureText(error) });
          throw error;
        }
        const jobId = answer.jobId;
        const entry = early.get(jobId) ?? {};
        early.clear();
        if (replaced !== null && replaced !== jobId) {
          musicdlSessionRelease(replaced).catch((error) =>
            notifications.show({
              color: "red",
              message: uiText("music.sessionCleanupFailed", { message: failureText(error) }),
            }),
          );
        }
        const { terminal, response } = entry;
        if (terminal && (terminal.state !== "completed" || response)) {
          set(finishSearch(data(), terminal, response));
        } else {
          if (terminal) early.set(jobId, { terminal });
          set({ phase: "searching", jobId, response: response ?? null, queuedIndices: [], error: null });
        }
        return answer;
      })();
      starting = run;
      const done = () => {
        if (starting === run) starting = null;
      };
      run.then(done, done);
      return run;
    };

    const cancelSearch = (): Promise<void> => {
      if (canceling) return canceling;
      const { jobId, phase } = get();
      if (!jobId || (phase !== "searching" && phase !== "canceling")) return Promise.resolve();
      set({ phase: "canceling", error: null });
      const run = musicdlSearchCancel(jobId).catch((error) => {
        if (get().jobId === jobId) set({ phase: "searching", error: failureText(error) });
        throw error;
      });
      canceling = run;
      const done = () => {
        if (canceling === run) canceling = null;
      };
      run.then(done, done);
      return run;
    };

    const releaseSession = (): Promise<void> => {
      if (releasing) return releasing;
      const { response, phase } = get();
      if (!response || phase !== "ready") return Promise.resolve();
      const sessionId = response.sessionId;
      set({ phase: "releasing", error: null });
      const run = musicdlSessionRelease(sessionId).then(
        () => {
          if (get().response?.sessionId === sessionId) set(initialMusicSearchData());
        },
        (error) => {
          if (get().response?.sessionId === sessionId) set({ phase: "ready", error: failureText(error) });
          throw error;
        },
      );
      releasing = run;
      const done = () => {
        if (releasing === run) releasing = null;
      };
      run.then(done, done);
      return run;
    };

    const markQueued = (sessionId: string, indices: readonly number[]): boolean => {
      const { response, queuedIndices } = get();
      if (!response || response.sessionId !== sessionId) return false;
      set({ queuedIndices: mergeQueued(queuedIndices, indices) });
      return true;
    };

    return { ...initialMusicSearchData(), init, startSearch, cancelSearch, releaseSession, markQueued };
  });

  function onSearchResult(payload: unknown): void {
    if (!isResultPayload(payload)) return;
    const state = store.getState();
    if (state.jobId !== null && payload.sessionId === state.jobId) {
      const entry = early.get(payload.sessionId);
      early.delete(payload.sessionId);
      if (entry?.terminal) store.setState(finishSearch(state, entry.terminal, payload));
      else store.setState({ response: payload, queuedIndices: [], error: null });
    } else if (state.phase === "starting") {
      entryOf(payload.sessionId).response = payload;
    }
  }

  function onJobState(payload: unknown): void {
    if (!isOwnTerminal(payload)) return;
    const state = store.getState();
    if (state.jobId !== null && payload.jobId === state.jobId) {
      const current = state.response?.sessionId === state.jobId ? state.response : null;
      if (payload.state === "completed" && !current) {
        entryOf(payload.jobId).terminal = payload;
        return;
      }
      early.delete(payload.jobId);
      store.setState(finishSearch(state, payload, current));
    } else if (state.phase === "starting") {
      entryOf(payload.jobId).terminal = payload;
    }
  }

  function reset(): void {
    initPromise = null;
    starting = null;
    canceling = null;
    releasing = null;
    early.clear();
    store.setState(initialMusicSearchData());
  }

  return { store, onSearchResult, onJobState, reset };
}

const shared = createMusicSearchStore();

/** The application's one music search store. */
export const useMusicSearchStore = shared.store;

export function resetMusicSearchStoreForTests(): void {
  shared.reset();
}
