import { memo, useCallback, useEffect, useRef, useState } from "react";
import {
  CalendarDotsIcon,
  CheckCircleIcon,
  ClockCounterClockwiseIcon,
  PulseIcon,
  TrashIcon,
  WarningIcon,
  type Icon,
} from "@phosphor-icons/react";
import { Button } from "@/components/Button";
import { Badge } from "@/components/Controls";
import { SectionCard } from "@/components/FormControls";
import { PageFrame } from "@/components/PageFrame";
import { ProgressBar } from "@/components/ProgressBar";
import { VirtualList, revealListItem } from "@/components/VirtualList";
import { cn } from "@/lib/cn";
import { notifications } from "@/lib/notifications";
import { poolDefinitions, useTaskStore } from "@/lib/taskStore";
import type { PoolDefinition, TaskRecord } from "@/lib/types";
import { uiText } from "@/i18n";
import { EXIT_MS, TaskCard, TaskCardPlaceholder, requestTitleFocus } from "./TaskCard";
import { focusAfterDelete, poolBar, taskIndexOf } from "./presentation";

export const CLEAR_ARM_MS = 3000;

export interface TaskCenterPageProps {
  onRerun(task: TaskRecord): void;
  onReuse(task: TaskRecord): void;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function CounterTile({
  icon: TileIcon,
  label,
  count,
  color,
  children,
  name,
}: {
  icon: Icon;
  label: string;
  count: number;
  color: string;
  children?: React.ReactNode;
  name: string;
}) {
  const tone = count === 0 ? "text-muted-foreground" : color;
  return (
    <div
      className="flex min-w-0 flex-1 items-center gap-3 rounded-lg bg-card px-4 py-3 ring-1 ring-border"
      data-counter={name}
    >
      <span className={cn("flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-secondary", tone)}>
        <TileIcon size={20} weight="duotone" aria-hidden />
      </span>
      <div className="min-w-0">
        <div className="text-[12px] text-muted-foreground">{label}</div>
        <div className="flex items-baseline gap-2">
          <span className={cn("text-[22px] font-semibold tabular-nums leading-7", tone)} data-count>
            {count}
          </span>
          {children}
        </div>
      </div>
    </div>
  );
}

function PoolRow({ definition, occupancy }: { definition: PoolDefinition; occupancy: number }) {
  const { value, full } = poolBar(occupancy, definition.capacity);
  const label = uiText(definition.pool === "download" ? "tasks.pool.download" : "tasks.pool.local");
  return (
    <div className="flex items-center gap-3" data-pool={definition.pool} data-full={full || undefined}>
      <span className="w-32 shrink-0 text-[12.5px] text-muted-foreground">{label}</span>
      <ProgressBar value={value} color={full ? "destructive" : "success"} aria-label={label} className="flex-1" />
      <span
        className={cn(
          "w-14 shrink-0 text-right text-[12.5px] tabular-nums",
          full ? "font-semibold text-destructive" : "text-muted-foreground",
        )}
        data-occupancy
      >
        {`${occupancy}/${definition.capacity}`}
      </span>
    </div>
  );
}

/** One card per task id, reading its own record so that a progress event renders only that card. */
const TaskRow = memo(function TaskRow({
  id,
  exiting,
  onDelete,
  onRerun,
  onReuse,
}: {
  id: string;
  exiting: boolean;
  onDelete(id: string): void;
  onRerun(task: TaskRecord): void;
  onReuse(task: TaskRecord): void;
}) {
  const task = useTaskStore((s) => s.tasks[id]);
  const cancel = useTaskStore((s) => s.cancel);
  const promote = useTaskStore((s) => s.promote);
  if (!task) return null;
  return (
    <TaskCard
      task={task}
      exiting={exiting}
      onCancel={cancel}
      onPromote={promote}
      onDelete={onDelete}
      onRerun={task.feature === "music" ? undefined : onRerun}
      onReuse={onReuse}
    />
  );
});

function TaskRowPlaceholder({ id }: { id: string }) {
  const task = useTaskStore((s) => s.tasks[id]);
  return task ? <TaskCardPlaceholder task={task} /> : null;
}

const renderPlaceholder = (id: string) => <TaskRowPlaceholder id={id} />;

export function TaskCenterPage({ onRerun, onReuse }: TaskCenterPageProps) {
  const index = useTaskStore((s) => taskIndexOf(s.tasks));
  const [pools, setPools] = useState<PoolDefinition[]>([]);
  const [todayOpen, setTodayOpen] = useState(true);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [removing, setRemoving] = useState<ReadonlySet<string>>(() => new Set());
  const removingRef = useRef(new Set<string>());
  const [armed, setArmed] = useState(false);
  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    let current = true;
    poolDefinitions()
      .then((list) => {
        if (current && Array.isArray(list)) setPools(list);
      })
      .catch(() => {});
    return () => {
      current = false;
      alive.current = false;
      if (armTimer.current) clearTimeout(armTimer.current);
    };
  }, []);

  const setExiting = useCallback((ids: readonly string[], on: boolean) => {
    for (const id of ids) {
      if (on) removingRef.current.add(id);
      else removingRef.current.delete(id);
    }
    setRemoving(new Set(removingRef.current));
  }, []);

  const deleteTasks = useCallback(
    async (ids: readonly string[]) => {
      const sent = ids.filter((id) => !removingRef.current.has(id));
      if (sent.length === 0) return;
      const before = taskIndexOf(useTaskStore.getState().tasks).sorted;
      setExiting(sent, true);
      await sleep(EXIT_MS);
      let deleted: string[];
      try {
        deleted = await useTaskStore.getState().remove(sent);
      } catch (error) {
        setExiting(sent, false);
        notifications.show({ color: "red", message: uiText("tasks.deleteFailed", { error: String(error) }) });
        return;
      }
      setExiting(sent, false);
      if (deleted.length === 0) {
        notifications.show({ color: "yellow", message: uiText("tasks.deleteNoneAvailable") });
        return;
      }
      if (alive.current) {
        const held = useTaskStore.getState().tasks;
        const next = focusAfterDelete(before, sent, (id) => !!held[id]);
        if (next && !requestTitleFocus(next)) revealListItem(next);
      }
      notifications.show({ color: "green", message: uiText("tasks.deletedCount", { count: deleted.length }) });
    },
    [setExiting],
  );

  const deleteOne = useCallback((id: string) => void deleteTasks([id]), [deleteTasks]);

  const disarm = () => {
    if (armTimer.current) clearTimeout(armTimer.current);
    armTimer.current = null;
    setArmed(false);
  };

  const pressClear = () => {
    if (!armed) {
      setArmed(true);
      armTimer.current = setTimeout(() => {
        armTimer.current = null;
        setArmed(false);
      }, CLEAR_ARM_MS);
      return;
    }
    disarm();
    void deleteTasks(index.history);
  };

  const toggleHistory = () => {
    if (!historyOpen) disarm();
    setHistoryOpen((o) => !o);
  };

  const renderRow = (id: string) => (
    <TaskRow id={id} exiting={removing.has(id)} onDelete={deleteOne} onRerun={onRerun} onReuse={onReuse} />
  );

  const { counters } = index;
  const empty = index.sorted.length === 0;

  return (
    <PageFrame title={uiText("nav.tasks")}>
      <SectionCard>
        <div className="flex gap-3" data-counters>
          <CounterTile
            icon={PulseIcon}
            name="active"
            label={uiText("tasks.stat.active")}
            count={counters.active}
            color="text-primary"
          />
          <CounterTile
            icon={WarningIcon}
            name="interrupted"
            label={uiText("tasks.status.interrupted")}
            count={counters.interrupted}
            color="text-warning"
          />
          <CounterTile
            icon={CheckCircleIcon}
            name="finished"
            label={uiText("tasks.stat.finished")}
            count={counters.finished}
            color="text-muted-foreground"
          >
            {counters.failed > 0 && (
              <span className="text-[12px] font-medium text-destructive" data-failed-count>
                {uiText("tasks.stat.failedOf", { count: counters.failed })}
              </span>
            )}
          </CounterTile>
        </div>
        {pools.length > 0 && (
          <div className="mt-4 flex flex-col gap-2.5 px-1" data-pools>
            {pools.map((definition) => (
              <PoolRow
                key={definition.pool}
                definition={definition}
                occupancy={index.occupancy[definition.pool] ?? 0}
              />
            ))}
          </div>
        )}
      </SectionCard>

      {empty ? (
        <p className="px-1 py-8 text-center text-[13px] text-muted-foreground" data-empty>
          {uiText("tasks.empty")}
        </p>
      ) : (
        <>
          {index.today.length > 0 && (
            <SectionCard
              id="tasks-today"
              icon={<CalendarDotsIcon size={18} />}
              title={uiText("tasks.today")}
              badge={<Badge>{index.today.length}</Badge>}
              open={todayOpen}
              onToggle={() => setTodayOpen((o) => !o)}
            >
              <VirtualList ids={index.today} renderItem={renderRow} renderPlaceholder={renderPlaceholder} />
            </SectionCard>
          )}
          {index.history.length > 0 && (
            <SectionCard
              id="tasks-history"
              icon={<ClockCounterClockwiseIcon size={18} />}
              title={uiText("tasks.history")}
              badge={<Badge>{index.history.length}</Badge>}
              open={historyOpen}
              onToggle={toggleHistory}
              actionPlacement="inline"
              action={
                historyOpen &&
                (armed ? (
                  <Button variant="destructive" size="sm" onClick={pressClear} data-clear-history="armed">
                    <TrashIcon size={14} aria-hidden />
                    {uiText("tasks.clearHistoryConfirm", { count: index.history.length })}
                  </Button>
                ) : (
                  <Button
                    variant="ghost"
                    size="sm"
                    onClick={pressClear}
                    data-clear-history="idle"
                    className="h-7 px-2 text-destructive hover:bg-destructive/10"
                  >
                    <TrashIcon size={14} aria-hidden />
                    {uiText("tasks.clearHistory")}
                  </Button>
                ))
              }
            >
              <VirtualList ids={index.history} renderItem={renderRow} renderPlaceholder={renderPlaceholder} />
            </SectionCard>
          )}
        </>
      )}
    </PageFrame>
  );
}
