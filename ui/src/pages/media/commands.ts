import { invoke } from "@/lib/shell";
import type { CommandPreview, MediaInspection, TaskIdsResponse, TaskIntent } from "@/lib/types";

export const mediaPreview = (intent: TaskIntent) => invoke<CommandPreview>("media_preview", { intent });
export const mediaSubmit = (inputs: string[], intent: TaskIntent) =>
  invoke<TaskIdsResponse>("media_submit", { inputs, intent });
export const mediaPrSubmit = (inputs: string[], outputDirectory: string | null) =>
  invoke<TaskIdsResponse>("media_pr_submit", { inputs, outputDirectory });
export const mediaScanInputs = (inputs: string[], includeSubtitles: boolean) =>
  invoke<string[]>("media_scan_inputs", { inputs, includeSubtitles });
export const inspectMedia = (path: string) => invoke<MediaInspection>("inspect_media", { path });
