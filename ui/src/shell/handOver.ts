// Handing a task back to its feature page ("Run Again", "Reuse Settings").
import { hasRedactedArgs } from "@/lib/feature/forms";
import type { TaskRecord } from "@/lib/types";

/** The yellow warning that comes with a hand-over, as a text key, or null. */
export function handOverWarningKey(task: Pick<TaskRecord, "feature" | "intent">): string | null {
  if (task.intent?.type !== "manual") return null;
  if (task.feature === "aria2") return "aria2.manualRerunUnsupported";
  if (!hasRedactedArgs(task.intent)) return null;
  if (task.feature === "bilibili") return "bilibili.notice.redactedArgs";
  if (task.feature === "network") return "network.expertRedactedWarning";
  return null;
}
