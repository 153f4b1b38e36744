import { create } from "zustand";
import type { UpdateInfo } from "@/lib/types";

export interface UpdateStoreState {
  update: UpdateInfo | null;
  downloading: boolean;
  progress: number | null;
  setUpdate(update: UpdateInfo | null): void;
  startDownload(): void;
  finishDownload(): void;
  setDownloadProgress(received: number, total: number | null | undefined): void;
}

/** Whole percent of a download, or null when the total is unknown. */
export function downloadPercent(received: number, total: number | null | undefined): number | null {
  if (typeof total !== "number" || !(total > 0)) return null;
  return Math.floor((received / total) * 100);
}

export const useUpdateStore = create<UpdateStoreState>()((set) => ({
  update: null,
  downloading: false,
  progress: null,
  setUpdate: (update) => set({ update }),
  startDownload: () => set({ downloading: true, progress: null }),
  finishDownload: () => set({ downloading: false, progress: null }),
  setDownloadProgress: (received, total) => set({ progress: downloadPercent(received, total) }),
}));
