import { useEffect, useMemo, useRef, useState } from "react";
import { DownloadSimpleIcon, TrashIcon } from "@phosphor-icons/react";
import { Button } from "@/components/Button";
import { Badge, Checkbox, ToggleChip } from "@/components/Controls";
import { VirtualList } from "@/components/VirtualList";
import { cn } from "@/lib/cn";
import type { MusicSearchResultPayload, MusicdlSearchResult } from "@/lib/types";
import { uiText } from "@/i18n";
import { musicSourceLabel } from "./sources";
import {
  allVisibleSelected,
  formatBadgeText,
  formatChips,
  losslessOnly,
  refineSizeEstimate,
  toggleAllVisible,
  toggleIndex,
  visibleResults,
} from "./results";

export const CLEAR_ARM_MS = 3000;

// a row's height before it has been measured
const ROW_ESTIMATE = 53;

/** A row is identified by its source and its index together. */
const rowKey = (r: MusicdlSearchResult) => `${r.source}:${r.index}`;

export interface MusicResultsPanelProps {
  response: MusicSearchResultPayload;
  selection: number[];
  onSelectionChange(selection: number[]): void;
  queuedIndices: readonly number[];
  denoise: boolean;
  canClear: boolean;
  onClear(): void;
  canDownload: boolean;
  downloading: boolean;
  onDownload(): void;
}

/** The hits of one session (the page creates it anew per session). */
export function MusicResultsPanel({
  response,
  selection,
  onSelectionChange,
  queuedIndices,
  denoise,
  canClear,
  onClear,
  canDownload,
  downloading,
  onDownload,
}: MusicResultsPanelProps) {
  const [filter, setFilter] = useState<ReadonlySet<string>>(() => new Set());
  const [armed, setArmed] = useState(false);
  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (armTimer.current) clearTimeout(armTimer.current);
    },
    [],
  );

  const results = response.results;
  const chips = useMemo(() => formatChips(results), [results]);
  const visible = useMemo(() => visibleResults(results, filter), [results, filter]);
  const selected = useMemo(() => new Set(selection), [selection]);
  const queued = useMemo(() => new Set(queuedIndices), [queuedIndices]);
  const allSelected = allVisibleSelected(selection, visible);
  const rows = useMemo(() => {
    const byKey = new Map<string, MusicdlSearchResult>();
    for (const r of visible) {
      let key = rowKey(r);
      while (byKey.has(key)) key += "'";
      byKey.set(key, r);
    }
    return byKey;
  }, [visible]);
  const rowIds = useMemo(() => [...rows.keys()], [rows]);

  const renderRow = (id: string) => {
    const r = rows.get(id)!;
    const label = musicSourceLabel(r.source);
    const isSelected = selected.has(r.index);
    const estimate = refineSizeEstimate(r, denoise);
    const meta = [r.fileSize, r.duration].filter((t) => t).join(" · ");
    return (
      <div
        data-result-index={r.index}
        className={cn(
          "flex cursor-pointer items-center gap-3 bg-card px-3 py-2 transition-colors hover:bg-secondary/60",
          isSelected && "bg-accent/60",
        )}
        onClick={() => onSelectionChange(toggleIndex(selection, r.index))}
      >
        <span onClick={(e) => e.stopPropagation()} className="flex">
          <Checkbox
            checked={isSelected}
            aria-label={`${r.songName} · ${r.singers} · ${label}`}
            onCheckedChange={() => onSelectionChange(toggleIndex(selection, r.index))}
          />
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 items-center gap-2">
            <span className="truncate text-[13px] font-medium" data-selectable>
              {r.songName}
            </span>
            {queued.has(r.index) && <Badge variant="primary">{uiText("music.results.queued")}</Badge>}
          </div>
          <div className="truncate text-[12px] text-muted-foreground" data-selectable>
            {r.singers}
            {r.album ? ` · ${r.album}` : ""}
          </div>
        </div>
        <div className="flex shrink-0 flex-col items-end gap-1">
          {estimate !== null && (
            <span className="text-[11px] text-muted-foreground">
              {uiText("music.denoise.estimate", { size: estimate })}
            </span>
          )}
          <Badge variant={r.lossless ? "success" : "default"} className="font-mono">
            {formatBadgeText(r)}
          </Badge>
        </div>
        <div className="flex w-36 shrink-0 flex-col items-end text-right">
          <span className="truncate text-[12px]">{label}</span>
          {meta && <span className="truncate text-[11px] text-muted-foreground">{meta}</span>}
        </div>
      </div>
    );
  };

  const clear = () => {
    if (armTimer.current) clearTimeout(armTimer.current);
    armTimer.current = null;
    if (armed) {
      setArmed(false);
      onClear();
      return;
    }
    setArmed(true);
    armTimer.current = setTimeout(() => {
      armTimer.current = null;
      setArmed(false);
    }, CLEAR_ARM_MS);
  };

  const toggleChip = (key: string) =>
    setFilter((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const header =
    filter.size > 0
      ? uiText("music.results.range", { visible: visible.length, total: results.length })
      : uiText("music.results.count", { count: results.length });
  const stats =
    selection.length > 0 || queuedIndices.length > 0
      ? ` ${uiText("music.results.stats", { selected: selection.length, queued: queuedIndices.length })}`
      : "";

  return (
    <div className="flex flex-col gap-3" data-music-session={response.sessionId}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="mr-auto text-[13px] text-muted-foreground" data-results-header>
          {header}
          {stats}
        </span>
        <Button variant={armed ? "destructive" : "outline"} size="sm" disabled={!canClear} onClick={clear}>
          <TrashIcon size={14} aria-hidden />
          {armed ? uiText("music.results.clearConfirm", { count: results.length }) : uiText("music.results.clear")}
        </Button>
        <Button
          variant="outline"
          size="sm"
          disabled={visible.length === 0}
          onClick={() => onSelectionChange(toggleAllVisible(selection, visible))}
        >
          {uiText(allSelected ? "music.results.deselectAll" : "music.results.selectAll")}
        </Button>
        <Button
          variant="outline"
          size="sm"
          disabled={visible.length === 0}
          onClick={() => onSelectionChange(losslessOnly(visible))}
        >
          {uiText("music.results.losslessOnly")}
        </Button>
        <Button size="sm" disabled={!canDownload} loading={downloading} onClick={onDownload}>
          {!downloading && <DownloadSimpleIcon size={14} aria-hidden />}
          {uiText("music.download.selected")}
        </Button>
      </div>
      {chips.length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {chips.map((chip) => (
            <ToggleChip key={chip.key} pressed={filter.has(chip.key)} onPressedChange={() => toggleChip(chip.key)}>
              {chip.key} · {chip.count}
            </ToggleChip>
          ))}
        </div>
      )}
      {results.length === 0 ? (
        <p className="py-6 text-center text-[13px] text-muted-foreground">{uiText("music.results.noneFound")}</p>
      ) : visible.length === 0 ? (
        <p className="py-6 text-center text-[13px] text-muted-foreground">
          {uiText("music.results.formatFilteredEmpty")}
        </p>
      ) : (
        <VirtualList
          as="ul"
          ids={rowIds}
          renderItem={renderRow}
          estimate={ROW_ESTIMATE}
          className="flex flex-col divide-y divide-border overflow-hidden rounded-lg ring-1 ring-border"
          aria-label={uiText("music.results.title")}
        />
      )}
    </div>
  );
}
