import { invoke } from "@/lib/shell";
import type { CommandPreview, TaskIdResponse, TaskIntent, TrackerList } from "@/lib/types";

export const aria2Preview = (intent: TaskIntent) => invoke<CommandPreview>("aria2_preview", { intent });
export const aria2Submit = (intent: TaskIntent) => invoke<TaskIdResponse>("aria2_submit", { intent });
export const aria2TrackerList = (refresh: boolean) => invoke<TrackerList>("aria2_tracker_list", { refresh });
