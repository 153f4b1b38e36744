import { useMemo } from "react";
import { PageFrame } from "@/components/PageFrame";
import { ProgressBar } from "@/components/ProgressBar";
import { Badge } from "@/components/Controls";
import { sortTasksByCreatedAt, splitTasksByDay, useTaskStore } from "@/lib/taskStore";
import type { TaskRecord, TaskStatus } from "@/lib/types";
import { uiText } from "@/i18n";

const tone: Record<TaskStatus, "default" | "primary" | "success" | "warning" | "error"> = {
  queued: "default",
  running: "warning",
  canceling: "warning",
  success: "success",
  failed: "error",
  canceled: "default",
  interrupted: "error",
};

function TaskRow({ task }: { task: TaskRecord }) {
  const percent = task.progress?.percent;
  return (
    <li data-task-id={task.id} className="flex flex-col gap-2 rounded-xl bg-background/60 px-4 py-3 ring-1 ring-border">
      <div className="flex items-center gap-3">
        {/* titles come from tool output and user input: always plain text */}
        <span className="min-w-0 flex-1 truncate text-[14px] font-medium" data-selectable>
          {task.title}
        </span>
        <Badge variant={tone[task.status]}>{uiText(`tasks.status.${task.status}`)}</Badge>
      </div>
      {task.status === "running" && (
        <div className="flex items-center gap-3">
          <ProgressBar value={percent ?? 0} indeterminate={percent === null || percent === undefined} color="warning" />
          {task.progress?.detail && <span className="shrink-0 text-xs text-muted-foreground">{task.progress.detail}</span>}
        </div>
      )}
    </li>
  );
}

export interface TaskCenterPageProps {
  onRerun(task: TaskRecord): void;
  onReuse(task: TaskRecord): void;
}

export function TaskCenterPage(_props: TaskCenterPageProps) {
  const tasks = useTaskStore((s) => s.tasks);
  const { today, history } = useMemo(() => splitTasksByDay(sortTasksByCreatedAt(tasks)), [tasks]);
  const empty = today.length === 0 && history.length === 0;
  return (
    <PageFrame title={uiText("nav.tasks")}>
      {empty ? (
        <div className="flex min-h-[320px] flex-1 items-center justify-center rounded-xl border border-dashed border-border text-[13px] text-muted-foreground">
          {uiText("tasks.empty")}
        </div>
      ) : (
        [
          ["today", today],
          ["history", history],
        ].map(([key, list]) =>
          (list as TaskRecord[]).length === 0 ? null : (
            <section key={key as string} className="flex flex-col gap-2">
              <h2 className="text-[12px] font-semibold uppercase tracking-wider text-muted-foreground">{uiText(`tasks.${key}`)}</h2>
              <ul className="flex flex-col gap-2">
                {(list as TaskRecord[]).map((t) => (
                  <TaskRow key={t.id} task={t} />
                ))}
              </ul>
            </section>
          ),
        )
      )}
    </PageFrame>
  );
}
