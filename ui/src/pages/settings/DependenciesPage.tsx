import { useMemo, useState } from "react";
import {
  ArrowClockwiseIcon,
  CloudArrowDownIcon,
  PuzzlePieceIcon,
  TerminalWindowIcon,
  WarningIcon,
} from "@phosphor-icons/react";
import { Button } from "@/components/Button";
import { Badge, Checkbox } from "@/components/Controls";
import { SectionCard } from "@/components/FormControls";
import { ProgressBar } from "@/components/ProgressBar";
import { SegmentedChoice } from "@/components/SegmentedChoice";
import type { MirrorInstallation } from "@/lib/appData";
import { dependencyInstallCommand } from "@/lib/appData";
import { notifications } from "@/lib/notifications";
import type { AppSettings, DependencyPreference, DependencyStatus, MirrorDependency, ToolName } from "@/lib/types";
import { uiText } from "@/i18n";
import {
  batchRole,
  defaultMirrorSelection,
  megabytes,
  mirrorButtonKey,
  mirrorEntryOf,
  mirrorProgressView,
  pathLine,
  selectedInRowOrder,
  statusBadge,
  terminalButtonKeys,
  toolListHeader,
  toolListOpenByDefault,
  toolPurposeKeys,
  toolRows,
  versionLine,
} from "./model";

export interface DependenciesPageProps {
  settings: AppSettings;
  onSave(preference: DependencyPreference): Promise<AppSettings>;
  dependencies: DependencyStatus[];
  loading: boolean;
  onRefresh(): Promise<unknown>;
  mirrorDependencies: MirrorDependency[];
  loadingMirror: boolean;
  mirrorError: string | null;
  mirrorInstallation: MirrorInstallation | null;
  mirrorQueue: ToolName[];
  onMirrorInstall(tools: ToolName[]): Promise<void>;
}

const lineText = (line: { text: string } | { key: string }) => ("text" in line ? line.text : uiText(line.key));

function isWindows(): boolean {
  return typeof document !== "undefined" && document.documentElement.dataset.platform === "windows";
}

/** Where tools come from, the status of every tool, and their installation. */
export function DependenciesPage({
  settings,
  onSave,
  dependencies,
  loading,
  onRefresh,
  mirrorDependencies,
  loadingMirror,
  mirrorError,
  mirrorInstallation,
  mirrorQueue,
  onMirrorInstall,
}: DependenciesPageProps) {
  const [preference, setPreference] = useState<DependencyPreference>(settings.dependencyPreference ?? "managed");
  const [savingPreference, setSavingPreference] = useState(false);
  const [userOpen, setUserOpen] = useState<boolean | null>(null);

  const rows = useMemo(() => toolRows(dependencies), [dependencies]);
  const defaults = useMemo(() => defaultMirrorSelection(rows, mirrorDependencies), [rows, mirrorDependencies]);
  const defaultsKey = defaults.join("\n");
  // The selection belongs to its default list: a new default list starts it afresh.
  const [selection, setSelection] = useState<{ key: string; tools: Set<ToolName> }>(() => ({
    key: defaultsKey,
    tools: new Set(defaults),
  }));
  const selected = selection.key === defaultsKey ? selection.tools : new Set(defaults);
  if (selection.key !== defaultsKey) setSelection({ key: defaultsKey, tools: selected });

  const installing = mirrorQueue.length > 0 || mirrorInstallation !== null;
  const header = toolListHeader(dependencies, mirrorDependencies);
  const open = userOpen ?? toolListOpenByDefault(dependencies, mirrorDependencies, installing);
  const missing = rows.some((d) => !d.available);
  const batch = selectedInRowOrder(rows, selected);

  const choosePreference = (choice: DependencyPreference) => {
    if (savingPreference || choice === preference) return;
    const previous = preference;
    setPreference(choice);
    setSavingPreference(true);
    onSave(choice)
      .then(
        () => onRefresh(),
        (error) => {
          setPreference(previous);
          notifications.show({ color: "red", message: uiText("settings.saveFailed", { error: String(error) }) });
        },
      )
      .catch(() => {})
      .finally(() => setSavingPreference(false));
  };

  const toggle = (tool: ToolName, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(tool);
    else next.delete(tool);
    setSelection({ key: defaultsKey, tools: next });
  };

  const recheck = () => {
    if (missing) setUserOpen(true);
    void onRefresh();
  };

  const terminalInstall = async (tool: ToolName) => {
    try {
      await dependencyInstallCommand(tool);
      notifications.show({ color: "blue", message: uiText("settings.deps.installStarted") });
    } catch (error) {
      notifications.show({ color: "red", message: uiText("settings.deps.installFailed", { error: String(error) }) });
    }
  };

  const headerBadge =
    header.kind === "checking" ? (
      <span className="text-[12px] text-muted-foreground">{uiText("deps.checking")}</span>
    ) : header.kind === "missing" ? (
      <Badge variant="warning">{uiText("app.missingDepsLabel", { count: header.count })}</Badge>
    ) : header.kind === "updates" ? (
      <Badge variant="primary">{uiText("deps.updateCount", { count: header.count })}</Badge>
    ) : header.kind === "requiredReady" ? (
      <Badge variant="success">{uiText("deps.requiredReady")}</Badge>
    ) : (
      <Badge variant="success">{uiText("deps.allReady")}</Badge>
    );

  return (
    <div className="flex flex-col gap-4" data-settings-page="dependencies">
      <div className="flex flex-wrap items-center justify-between gap-x-6 gap-y-3 rounded-xl bg-background/50 px-5 py-4 ring-1 ring-border">
        <div className="min-w-0">
          <div className="text-[14px] font-medium">{uiText("settings.deps.sourceTitle")}</div>
          <div className="mt-0.5 text-[12.5px] text-muted-foreground">{uiText("settings.deps.sourceHint")}</div>
        </div>
        <SegmentedChoice<DependencyPreference>
          aria-label={uiText("settings.deps.sourceTitle")}
          value={preference}
          disabled={savingPreference}
          onChange={choosePreference}
          options={[
            { value: "managed", label: uiText("settings.deps.preferManaged") },
            {
              value: "system",
              label: uiText(isWindows() ? "settings.deps.preferSystemWindows" : "settings.deps.preferSystemOther"),
            },
          ]}
        />
      </div>

      {mirrorError !== null && (
        <div
          role="alert"
          className="flex items-start gap-2.5 rounded-xl bg-warning/10 px-4 py-3 ring-1 ring-warning/30"
          data-mirror-error
        >
          <WarningIcon size={18} weight="fill" className="mt-0.5 shrink-0 text-warning" aria-hidden />
          <div className="min-w-0 text-[13px]">
            <div className="font-medium">{uiText("deps.mirrorCheckFailed")}</div>
            <div className="mt-0.5 whitespace-pre-wrap break-words text-muted-foreground" data-selectable>
              {mirrorError}
            </div>
          </div>
        </div>
      )}

      <SectionCard
        icon={<PuzzlePieceIcon size={18} />}
        title={uiText("nav.settings.dependencies")}
        badge={headerBadge}
        open={open}
        onToggle={() => setUserOpen(!open)}
        action={
          <>
            {mirrorDependencies.length > 0 && (
              <Button
                size="sm"
                loading={installing}
                disabled={installing || batch.length === 0}
                onClick={() => void onMirrorInstall(batch)}
              >
                {!installing && <CloudArrowDownIcon size={15} aria-hidden />}
                {uiText("deps.mirrorInstallSelected", { count: batch.length })}
              </Button>
            )}
            <Button size="sm" variant="outline" loading={loading || loadingMirror} onClick={recheck}>
              {!(loading || loadingMirror) && <ArrowClockwiseIcon size={15} aria-hidden />}
              {uiText("deps.recheck")}
            </Button>
          </>
        }
      >
        <ul className="flex flex-col divide-y divide-border" data-tool-list>
          {rows.map((status) => (
            <ToolRow
              key={status.tool}
              status={status}
              entry={mirrorEntryOf(mirrorDependencies, status.tool)}
              selected={selected.has(status.tool)}
              onSelect={(on) => toggle(status.tool, on)}
              installing={installing}
              mirrorInstallation={mirrorInstallation}
              mirrorQueue={mirrorQueue}
              onMirrorInstall={() => void onMirrorInstall([status.tool])}
              onTerminalInstall={() => void terminalInstall(status.tool)}
            />
          ))}
        </ul>
      </SectionCard>
    </div>
  );
}

function ToolRow({
  status,
  entry,
  selected,
  onSelect,
  installing,
  mirrorInstallation,
  mirrorQueue,
  onMirrorInstall,
  onTerminalInstall,
}: {
  status: DependencyStatus;
  entry: MirrorDependency | undefined;
  selected: boolean;
  onSelect(on: boolean): void;
  installing: boolean;
  mirrorInstallation: MirrorInstallation | null;
  mirrorQueue: ToolName[];
  onMirrorInstall(): void;
  onTerminalInstall(): void;
}) {
  const badge = statusBadge(status);
  const terminal = terminalButtonKeys(status);
  const role = batchRole(status.tool, mirrorQueue, mirrorInstallation);
  const progress =
    role === "current" && mirrorInstallation ? mirrorProgressView(mirrorInstallation, mirrorQueue) : null;
  const progressText =
    progress &&
    progress.prefix +
      (progress.phase.kind === "preparing"
        ? uiText("deps.mirrorPreparing")
        : progress.phase.kind === "installing"
          ? uiText("deps.mirrorInstalling")
          : uiText("deps.mirrorProgress", { received: progress.phase.received, total: progress.phase.total }));
  return (
    <li className="flex items-start gap-3 py-3.5" data-tool={status.tool}>
      <div className="flex h-6 w-5 shrink-0 items-center">
        {entry && (
          <Checkbox
            checked={selected}
            disabled={installing}
            onCheckedChange={onSelect}
            aria-label={uiText("deps.mirrorSelectAria", { name: status.label })}
          />
        )}
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-[14px] font-semibold">{status.label}</span>
          <Badge variant={badge.variant}>{uiText(badge.key)}</Badge>
          {entry?.updateAvailable && <Badge variant="primary">{uiText("deps.updateAvailable")}</Badge>}
          {role === "queued" && <Badge>{uiText("deps.mirrorQueued")}</Badge>}
        </div>
        <div className="text-[12.5px] text-muted-foreground">{uiText(toolPurposeKeys[status.tool])}</div>
        <div className="text-[12.5px]" data-version-line data-selectable>
          {lineText(versionLine(status))}
        </div>
        <div className="break-all font-mono text-[12px] text-muted-foreground" data-path-line data-selectable>
          {lineText(pathLine(status))}
        </div>
        {status.healthCheckError && (
          <div
            className="whitespace-pre-wrap break-words text-[12px] text-destructive"
            data-health-error
            data-selectable
          >
            {status.healthCheckError}
          </div>
        )}
        {entry && (
          <div className="text-[12px] text-muted-foreground" data-mirror-version>
            {uiText("deps.mirrorVersion", { version: entry.version, size: megabytes(entry.size) })}
          </div>
        )}
        {progress && (
          <div className="mt-1 flex flex-col gap-1.5" data-mirror-progress>
            <ProgressBar
              value={progress.percent}
              indeterminate={progress.percent === null}
              aria-label={`${status.label} · ${uiText("deps.mirrorDownloading")}`}
            />
            <div className="text-[12px] text-muted-foreground" data-progress-text>
              {progressText}
            </div>
          </div>
        )}
      </div>
      <div className="flex shrink-0 flex-col items-end gap-2">
        {entry && (
          <Button
            size="sm"
            variant="outline"
            loading={role === "current"}
            disabled={installing}
            onClick={onMirrorInstall}
            data-mirror-button
          >
            {role !== "current" && <CloudArrowDownIcon size={15} aria-hidden />}
            {uiText(mirrorButtonKey(entry, status))}
          </Button>
        )}
        {terminal && (
          <Button
            size="sm"
            variant="outline"
            disabled={installing}
            aria-label={uiText(terminal.aria, { name: status.label })}
            onClick={onTerminalInstall}
            data-terminal-button
          >
            <TerminalWindowIcon size={15} aria-hidden />
            {uiText(terminal.label)}
          </Button>
        )}
      </div>
    </li>
  );
}
