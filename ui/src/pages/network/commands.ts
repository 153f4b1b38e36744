import { invoke } from "@/lib/shell";
import type { CommandPreview, TaskIdResponse, TaskIntent } from "@/lib/types";

export const networkPreview = (intent: TaskIntent) => invoke<CommandPreview>("network_preview", { intent });
export const networkSubmit = (intent: TaskIntent) => invoke<TaskIdResponse>("network_submit", { intent });
export const networkProbe = (intent: TaskIntent, kind: "formats" | "metadata" | "cookie") =>
  invoke<string>("network_probe", { intent, kind });
