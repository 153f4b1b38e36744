// The card's actions that go to the shell and the task commands.
import { dialog, opener } from "@/lib/shell";
import { notifications, showFailure } from "@/lib/notifications";
import { taskExportDiagnostics } from "@/lib/taskStore";
import type { TaskRecord } from "@/lib/types";
import { uiText } from "@/i18n";
import { outputTarget } from "./presentation";

function openFailed(whatKey: string, error: unknown): void {
  notifications.show({
    color: "red",
    message: uiText("tasks.openFailed", { what: uiText(whatKey), error: String(error) }),
  });
}

export async function openTaskLog(task: TaskRecord): Promise<void> {
  if (!task.logPath) return;
  try {
    await opener.openPath(task.logPath);
  } catch (error) {
    openFailed("tasks.logFile", error);
  }
}

export async function openTaskOutput(task: TaskRecord): Promise<void> {
  const target = outputTarget(task, navigator.userAgent);
  if (!target) return;
  try {
    if (target.kind === "reveal") await opener.revealItemInDir(target.path);
    else await opener.openPath(target.path);
  } catch (error) {
    openFailed("tasks.outputLocation", error);
  }
}

export function diagnosticsFileName(taskId: string): string {
  return uiText("tasks.diagnostics.defaultFileName", { id: taskId.slice(0, 8) });
}

export async function exportTaskDiagnostics(task: TaskRecord): Promise<void> {
  let target: string | null;
  try {
    target = await dialog.save({
      defaultPath: diagnosticsFileName(task.id),
      filters: [{ name: uiText("tasks.diagnostics.textFileType"), extensions: ["txt"] }],
    });
  } catch (error) {
    showFailure(error);
    return;
  }
  if (!target) return;
  try {
    await taskExportDiagnostics(task.id, target);
    notifications.show({ color: "teal", message: uiText("tasks.diagnostics.exported") });
  } catch (error) {
    showFailure(error);
  }
}
