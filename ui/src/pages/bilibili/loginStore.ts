// The BBDown QR login and the login state, shared by the whole run.
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { listen } from "@/lib/shell";
import { notifications } from "@/lib/notifications";
import type { JobState, LoginQrPayload } from "@/lib/types";
import { bilibiliLoginStart, bilibiliLoginStatus, bilibiliLogout } from "./commands";

export type LoginPhase = "idle" | "starting" | "running";

export interface BilibiliLoginState {
  phase: LoginPhase;
  loggedIn: boolean;
  jobId: string | null;
  qrDataUrl: string | null;
}

export interface BilibiliLoginOperations {
  init(): Promise<void>;
  start(): Promise<void>;
  refresh(): Promise<void>;
  logout(): Promise<void>;
  dismissQr(): void;
}

export type BilibiliLoginStore = BilibiliLoginState & BilibiliLoginOperations;

interface EarlyEntry {
  qrDataUrl?: string;
  terminal?: JobState;
}

const idle = { phase: "idle" as const, jobId: null, qrDataUrl: null };

/**
 * A login store. Events of a job can arrive before its start command answers: while "starting"
 * they wait in a buffer keyed by job id and are taken up when the id is known.
 */
export function createBilibiliLoginStore(): UseBoundStore<StoreApi<BilibiliLoginStore>> {
  let subscription: Promise<void> | null = null;
  let pendingStart: Promise<void> | null = null;
  const early = new Map<string, EarlyEntry>();

  return create<BilibiliLoginStore>()((set, get) => {
    const notifyEnd = (state: JobState) =>
      notifications.show({ color: state.state === "completed" ? "green" : "red", message: state.message });

    const finish = (state: JobState) => {
      set({ ...idle });
      if (state.state === "completed") set({ loggedIn: true });
      else void get().refresh();
    };

    const onQr = (payload: LoginQrPayload | null | undefined) => {
      if (!payload || typeof payload.jobId !== "string") return;
      const { jobId, phase } = get();
      if (jobId !== null && payload.jobId === jobId) {
        set({ qrDataUrl: payload.dataUrl });
      } else if (phase === "starting") {
        early.set(payload.jobId, { ...early.get(payload.jobId), qrDataUrl: payload.dataUrl });
      }
    };

    const onJobState = (payload: JobState | null | undefined) => {
      if (!payload || payload.tool !== "bbdown" || payload.state === "running") return;
      const { jobId, phase, qrDataUrl } = get();
      if (jobId !== null && payload.jobId === jobId) {
        if (qrDataUrl !== null) notifyEnd(payload);
        finish(payload);
      } else if (phase === "starting") {
        early.set(payload.jobId, { ...early.get(payload.jobId), terminal: payload });
      }
    };

    return {
      ...idle,
      loggedIn: false,

      init() {
        if (!subscription) {
          const pending = (async () => {
            const stopQr = await listen<LoginQrPayload>("bbdown-login-qr", (e) => onQr(e.payload));
            try {
              await listen<JobState>("job-state", (e) => onJobState(e.payload));
            } catch (error) {
              stopQr();
              throw error;
            }
          })();
          subscription = pending;
          pending.catch(() => {
            if (subscription === pending) subscription = null;
          });
        }
        return subscription;
      },

      start() {
        if (pendingStart) return pendingStart;
        if (get().phase !== "idle") return Promise.resolve();
        set({ phase: "starting", jobId: null, qrDataUrl: null });
        early.clear();
        const run = (async () => {
          try {
            await get().init();
            const { jobId } = await bilibiliLoginStart();
            const entry = early.get(jobId);
            early.clear();
            if (entry?.terminal) {
              if (entry.qrDataUrl !== undefined) notifyEnd(entry.terminal);
              finish(entry.terminal);
              return;
            }
            set({ phase: "running", jobId, qrDataUrl: entry?.qrDataUrl ?? null });
          } catch (error) {
            early.clear();
            set({ ...idle });
            throw error;
          }
        })();
        const tracked = run.finally(() => {
          if (pendingStart === tracked) pendingStart = null;
        });
        pendingStart = tracked;
        return tracked;
      },

      async refresh() {
        try {
          const answer = await bilibiliLoginStatus();
          set({ loggedIn: answer === true });
        } catch {
          set({ loggedIn: false });
        }
      },

      async logout() {
        await bilibiliLogout();
        set({ loggedIn: false });
      },

      dismissQr() {
        set({ ...idle });
      },
    };
  });
}

export let useBilibiliLoginStore = createBilibiliLoginStore();

export function resetBilibiliLoginStoreForTests(): void {
  useBilibiliLoginStore = createBilibiliLoginStore();
}
