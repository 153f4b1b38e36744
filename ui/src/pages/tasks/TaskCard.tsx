import { memo, useEffect, useState } from "react";
import {
  ArrowUpIcon,
  ArrowsClockwiseIcon,
  CaretRightIcon,
  CopyIcon,
  FileArrowDownIcon,
  FileTextIcon,
  FolderOpenIcon,
  TrashIcon,
  XIcon,
} from "@phosphor-icons/react";
import { Button } from "@/components/Button";
import { Collapse } from "@/components/Collapse";
import { IconButton } from "@/components/IconButton";
import { ProgressBar } from "@/components/ProgressBar";
import { Tooltip } from "@/components/Tooltip";
import { cn } from "@/lib/cn";
import { useTaskStore } from "@/lib/taskStore";
import type { TaskRecord } from "@/lib/types";
import { exportTaskDiagnostics, openTaskLog, openTaskOutput } from "./actions";
import {
  cardActions,
  cardText,
  commandLineOf,
  failedTail,
  interruptedTextKey,
  progressBarOf,
  statusLooks,
  type CardAction,
  type Tone,
} from "./presentation";

export const EXIT_MS = 280;

const toneText: Record<Tone, string> = {
  muted: "text-muted-foreground",
  warning: "text-warning",
  success: "text-success",
  destructive: "text-destructive",
};

const toneBorder: Record<Tone, string> = {
  muted: "border-l-muted-foreground/40",
  warning: "border-l-warning",
  success: "border-l-success",
  destructive: "border-l-destructive",
};

// A focus asked for a card that is not rendered yet is taken when it mounts.
let pendingFocus: string | null = null;

export function titleToggleId(taskId: string): string {
  return `task-title-${taskId}`;
}

export function requestTitleFocus(taskId: string): boolean {
  const el = document.getElementById(titleToggleId(taskId));
  if (el) {
    pendingFocus = null;
    el.focus();
    return true;
  }
  pendingFocus = taskId;
  return false;
}

export interface TaskCardProps {
  task: TaskRecord;
  exiting?: boolean;
  onCancel(taskId: string): void;
  onPromote(taskId: string): void;
  onDelete(taskId: string): void;
  onRerun?: (task: TaskRecord) => void;
  onReuse(task: TaskRecord): void;
}

/** The aria2 detail line and the bar: the only part of a card that a progress event renders. */
const CardProgress = memo(function CardProgress({ task, statusText }: { task: TaskRecord; statusText: string }) {
  const progress = useTaskStore((s) => (Object.hasOwn(s.progress, task.id) ? s.progress[task.id] : undefined));
  const bar = progressBarOf({ status: task.status, progress });
  const aria2Detail =
    task.feature === "aria2" && task.status === "running" && progress?.detail ? progress.detail : null;
  return (
    <>
      {aria2Detail && (
        <p className="mt-0.5 break-words pl-[46px] text-[12px] text-muted-foreground" data-progress-detail>
          {aria2Detail}
        </p>
      )}
      {bar && (
        <div className="mt-1.5 pl-[46px] pr-1">
          <ProgressBar
            value={bar.value}
            indeterminate={bar.indeterminate}
            color={bar.color}
            aria-label={`${task.title} · ${statusText}`}
          />
        </div>
      )}
    </>
  );
});

function TaskCardImpl({ task, exiting = false, onCancel, onPromote, onDelete, onRerun, onReuse }: TaskCardProps) {
  const [expanded, setExpanded] = useState(false);
  const failed = task.status === "failed";
  // only a failed card shows log lines: no other card renders again when a line arrives
  const logs = useTaskStore((s) => (failed ? s.logs[task.id] : undefined));
  const look = statusLooks[task.status];
  const statusText = cardText(look.textKey);
  const StatusIcon = look.icon;
  const detailsId = `task-details-${task.id}`;

  useEffect(() => {
    if (pendingFocus === task.id) {
      pendingFocus = null;
      document.getElementById(titleToggleId(task.id))?.focus();
    }
  }, [task.id]);

  const actions = cardActions(task, !!onRerun);
  const button = (action: CardAction) => {
    const common = { size: "sm" as const, variant: "ghost" as const };
    switch (action) {
      case "reuse":
        return [cardText("tasks.action.reuse"), <CopyIcon size={16} />, () => onReuse(task), common] as const;
      case "cancel":
        return [cardText("tasks.action.cancel"), <XIcon size={16} />, () => onCancel(task.id), common] as const;
      case "rerun":
        return [
          cardText("tasks.action.rerun"),
          <ArrowsClockwiseIcon size={16} />,
          () => onRerun?.(task),
          common,
        ] as const;
      case "openLog":
        return [
          cardText("tasks.action.openLog"),
          <FileTextIcon size={16} />,
          () => void openTaskLog(task),
          common,
        ] as const;
      case "exportDiagnostics":
        return [
          cardText("tasks.action.exportDiagnostics"),
          <FileArrowDownIcon size={16} />,
          () => void exportTaskDiagnostics(task),
          common,
        ] as const;
      case "openOutput":
        return [
          cardText("tasks.action.openOutput"),
          <FolderOpenIcon size={16} />,
          () => void openTaskOutput(task),
          common,
        ] as const;
      case "delete":
        return [cardText("tasks.action.delete"), <TrashIcon size={16} />, () => onDelete(task.id), common] as const;
    }
  };

  const tail = failed ? failedTail(logs) : null;

  return (
    <div
      className={cn(
        "grid transition-[grid-template-rows,opacity,transform] ease-out motion-reduce:!duration-[1ms]",
        exiting ? "pointer-events-none" : "",
      )}
      style={{
        gridTemplateRows: exiting ? "0fr" : "1fr",
        opacity: exiting ? 0 : 1,
        transform: exiting ? "translateX(96px)" : "none",
        transitionDuration: `${EXIT_MS}ms, 200ms, ${EXIT_MS}ms`,
      }}
      inert={exiting}
      aria-hidden={exiting || undefined}
      data-task-id={task.id}
      data-status={task.status}
      data-exiting={exiting || undefined}
    >
      <div className="min-h-0 overflow-hidden pb-2">
        <article
          className={cn(
            "rounded-lg border border-border border-l-[3px] bg-card px-3 py-2.5 shadow-[0_1px_2px_rgba(0,0,0,0.04)]",
            toneBorder[look.tone],
          )}
        >
          <div className="flex items-center gap-2">
            <button
              type="button"
              id={titleToggleId(task.id)}
              aria-expanded={expanded}
              aria-controls={detailsId}
              onClick={() => setExpanded((e) => !e)}
              className="flex min-w-0 flex-1 items-center gap-2 rounded-md py-1 pr-1 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring"
            >
              <CaretRightIcon
                size={13}
                weight="bold"
                aria-hidden
                className={cn(
                  "shrink-0 text-muted-foreground transition-transform duration-150",
                  expanded && "rotate-90",
                )}
              />
              {/* turned as an HTML box, which the compositor animates without the page's thread */}
              <span
                data-status-icon={task.status}
                className={cn(
                  "flex shrink-0",
                  toneText[look.tone],
                  look.spinning && "tsy-spin animate-[spin_0.8s_linear_infinite]",
                )}
              >
                <StatusIcon size={16} weight={look.spinning ? "bold" : "fill"} role="img" aria-label={statusText} />
              </span>
              <Tooltip label={task.title}>
                <span className="min-w-0 flex-1 truncate text-[13.5px] font-medium" data-task-title>
                  {task.title}
                </span>
              </Tooltip>
            </button>
            <div className="flex shrink-0 items-center gap-0.5" data-actions>
              {actions.map((action) => {
                const [label, icon, onClick, props] = button(action);
                return (
                  <Tooltip key={action} label={label}>
                    <IconButton
                      {...props}
                      label={label}
                      icon={icon}
                      onClick={onClick}
                      data-action={action}
                      className={cn(
                        "text-muted-foreground hover:text-foreground",
                        action === "delete" && "hover:bg-destructive/10 hover:text-destructive",
                      )}
                    />
                  </Tooltip>
                );
              })}
            </div>
          </div>
          {failed && task.failureReason && (
            <p
              className="mt-0.5 whitespace-pre-wrap break-words pl-[46px] text-[12.5px] text-destructive"
              data-failure-reason
              data-selectable
            >
              {task.failureReason}
            </p>
          )}
          <CardProgress task={task} statusText={statusText} />
          <Collapse open={expanded} id={detailsId}>
            <div className="flex flex-col gap-2 pl-[46px] pr-1 pt-2.5" data-details>
              <pre className="whitespace-pre-wrap break-all rounded-md bg-secondary px-2.5 py-2 font-mono text-[12px] leading-[18px]">
                {commandLineOf(task)}
              </pre>
              {task.status === "queued" && (
                <div>
                  <Button variant="outline" size="sm" onClick={() => onPromote(task.id)}>
                    <ArrowUpIcon size={14} aria-hidden />
                    {cardText("tasks.action.promote")}
                  </Button>
                </div>
              )}
              {task.status === "interrupted" && (
                <p className="text-[12.5px] text-warning" data-interrupted-text>
                  {cardText(interruptedTextKey(task))}
                </p>
              )}
              {tail !== null && (
                <pre
                  className="max-h-60 overflow-auto whitespace-pre-wrap break-all rounded-md bg-destructive/8 px-2.5 py-2 font-mono text-[12px] leading-[18px] text-destructive"
                  data-failed-tail
                >
                  {tail}
                </pre>
              )}
            </div>
          </Collapse>
        </article>
      </div>
    </div>
  );
}

/** What a card shows while a fast scroll passes it: its frame and its title, nothing to mount. */
export const TaskCardPlaceholder = memo(function TaskCardPlaceholder({ task }: { task: TaskRecord }) {
  return (
    <div className="h-full pb-2">
      <div
        className={cn(
          "h-full truncate rounded-lg border border-border border-l-[3px] bg-card py-3.5 pl-[54px] pr-3 text-[13.5px] font-medium",
          toneBorder[statusLooks[task.status].tone],
        )}
      >
        {task.title}
      </div>
    </div>
  );
});

/** Renders again only when its record, its callbacks or its exit state change (progress renders apart). */
export const TaskCard = memo(TaskCardImpl);
