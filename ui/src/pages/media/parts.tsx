import { forwardRef, memo, useEffect, useRef, type ReactNode, type Ref } from "react";
import {
  ArrowUUpLeftIcon,
  CaretDownIcon,
  FileIcon,
  PencilSimpleIcon,
  TerminalWindowIcon,
  TrayArrowDownIcon,
  WarningIcon,
  XIcon,
} from "@phosphor-icons/react";
import { AppDialog } from "@/components/AppDialog";
import { Button } from "@/components/Button";
import { CommandPreviewText } from "@/components/CommandPanel";
import { CopyButton } from "@/components/CopyButton";
import { IconButton } from "@/components/IconButton";
import { TextArea } from "@/components/TextInput";
import { Tooltip } from "@/components/Tooltip";
import { cn } from "@/lib/cn";
import type { CommandPreview } from "@/lib/types";
import { uiText } from "@/i18n";
import { fileNameOf, folderNameOf } from "./model";

export interface SelectOption {
  value: string;
  label: string;
}

/**
 * A native select. A value that is not among the options is shown but cannot be picked again
 * (a codec the local FFmpeg lacks stays in the form as it was).
 */
export function SelectField({
  id,
  value,
  options,
  onChange,
  disabled,
}: {
  id?: string;
  value: string;
  options: readonly SelectOption[];
  onChange(value: string): void;
  disabled?: boolean;
}) {
  const offered = options.some((o) => o.value === value);
  return (
    <div className="relative">
      <select
        id={id}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
        className="h-9 w-full appearance-none rounded-md border border-input bg-card pl-3 pr-8 text-sm text-foreground outline-none transition-colors focus:border-primary focus:ring-2 focus:ring-primary/20 disabled:cursor-not-allowed disabled:opacity-60"
      >
        {!offered && (
          <option value={value} disabled hidden>
            {value}
          </option>
        )}
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <CaretDownIcon
        size={14}
        aria-hidden
        className="pointer-events-none absolute right-2.5 top-1/2 -translate-y-1/2 text-muted-foreground"
      />
    </div>
  );
}

/** The dashed target of dropped files; pressing it opens the file dialog. */
export const MediaDropZone = forwardRef<
  HTMLButtonElement,
  { highlighted: boolean; disabled?: boolean; onBrowse(): void }
>(function MediaDropZone({ highlighted, disabled, onBrowse }, ref) {
  return (
    <button
      ref={ref}
      type="button"
      onClick={onBrowse}
      disabled={disabled}
      data-dropzone
      data-highlighted={highlighted || undefined}
      className={cn(
        "flex min-h-[108px] w-full flex-col items-center justify-center gap-1.5 rounded-xl border-2 border-dashed px-4 py-5 outline-none transition-colors focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-60",
        highlighted
          ? "border-primary bg-primary/8 text-primary"
          : "border-border bg-background/40 hover:border-primary/60 hover:bg-secondary/60",
      )}
    >
      <TrayArrowDownIcon size={26} aria-hidden className={highlighted ? "text-primary" : "text-muted-foreground"} />
      <span className="text-[14px] font-medium">{uiText("media.dropzone.hint")}</span>
      <span className="text-[12px] text-muted-foreground">{uiText("media.dropzone.clickHint")}</span>
    </button>
  );
});

/** The listed inputs; redrawn only when the list or the remove callback changes. */
export const MediaInputList = memo(function MediaInputList({
  inputs,
  onRemove,
  disabled,
  listRef,
}: {
  inputs: readonly string[];
  onRemove(path: string, index: number): void;
  disabled?: boolean;
  listRef?: Ref<HTMLUListElement>;
}) {
  return (
    <ul
      ref={listRef}
      className="flex max-h-[280px] flex-col gap-1 overflow-y-auto rounded-xl p-1.5 ring-1 ring-border"
      data-input-list
    >
      {inputs.map((path, index) => {
        const name = fileNameOf(path);
        const dir = folderNameOf(path);
        const label = dir
          ? uiText("media.removeFileAria", { name, dir })
          : uiText("media.removeFileAriaNoDir", { name });
        return (
          <li
            key={path}
            className="flex items-center gap-2.5 rounded-lg px-2.5 py-1.5 hover:bg-secondary/60"
            data-input={path}
          >
            <FileIcon size={16} aria-hidden className="shrink-0 text-muted-foreground" />
            <span className="min-w-0 flex-1 truncate text-[13px]" title={path} data-selectable>
              <span className="font-semibold">{name}</span>
              {dir && <span className="ml-2 text-muted-foreground">{dir}</span>}
            </span>
            <IconButton
              label={label}
              size="sm"
              variant="ghost"
              disabled={disabled}
              data-remove
              onClick={() => onRemove(path, index)}
              icon={<XIcon size={14} />}
            />
          </li>
        );
      })}
    </ul>
  );
});

export interface MediaCommandPanelProps {
  pr: boolean;
  expertText: string | null;
  preview: CommandPreview | null;
  previewError: string | null;
  onEnterExpert(): void;
  onExitExpert(): void;
  onExpertTextChange(text: string): void;
}

/** The media form of the command panel: the planned conversion's note on the PR tab. */
export function MediaCommandPanel({
  pr,
  expertText,
  preview,
  previewError,
  onEnterExpert,
  onExitExpert,
  onExpertTextChange,
}: MediaCommandPanelProps) {
  const expert = !pr && expertText !== null;
  const editorRef = useRef<HTMLTextAreaElement | null>(null);
  const editRef = useRef<HTMLButtonElement | null>(null);
  const wasExpert = useRef(expert);
  useEffect(() => {
    if (expert && !wasExpert.current) editorRef.current?.focus();
    if (!expert && wasExpert.current) editRef.current?.focus();
    wasExpert.current = expert;
  }, [expert]);

  const title = pr
    ? uiText("media.op.prCompatible")
    : expert
      ? uiText("media.command.expertTitle")
      : uiText("media.command.previewTitle");
  let body: ReactNode;
  if (pr) {
    body = <p className="text-[13px] leading-5 text-muted-foreground">{uiText("media.command.prDescription")}</p>;
  } else if (expert) {
    body = (
      <div className="flex flex-col gap-2">
        <p className="flex items-start gap-1.5 text-[12.5px] text-warning">
          <WarningIcon size={15} weight="fill" className="mt-px shrink-0" aria-hidden />
          {uiText("media.command.expertNotice")}
        </p>
        <TextArea
          ref={editorRef}
          autosize
          rows={4}
          spellCheck={false}
          value={expertText ?? ""}
          aria-label={uiText("media.command.expertTitle")}
          onChange={(e) => onExpertTextChange(e.target.value)}
          className="min-h-[6.5rem] font-mono text-[12.5px]"
        />
      </div>
    );
  } else {
    body = <CommandPreviewText display={preview?.display} error={previewError} />;
  }
  return (
    <section className="flex flex-col gap-3 rounded-xl bg-background/60 p-4 ring-1 ring-border" data-command-panel>
      <div className="flex items-center gap-2">
        <TerminalWindowIcon size={18} className="text-muted-foreground" aria-hidden />
        <h2 className="min-w-0 flex-1 truncate text-[14px] font-semibold">{title}</h2>
        {!pr &&
          (expert ? (
            <Button variant="outline" size="sm" onClick={onExitExpert}>
              <ArrowUUpLeftIcon size={14} aria-hidden />
              {uiText("media.command.restoreForm")}
            </Button>
          ) : (
            <Tooltip label={previewError || uiText("media.command.waitingPreview")} disabled={!!preview}>
              <Button
                ref={editRef}
                variant="outline"
                size="sm"
                onClick={onEnterExpert}
                disabled={!preview}
                focusableWhenDisabled
              >
                <PencilSimpleIcon size={14} aria-hidden />
                {uiText("media.command.editCommand")}
              </Button>
            </Tooltip>
          ))}
      </div>
      <div aria-live="polite">{body}</div>
    </section>
  );
}

/** The inspection report of the first file. */
export function MediaInspectionDialog({ summary, onClose }: { summary: string | null; onClose(): void }) {
  return (
    <AppDialog
      open={summary !== null}
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      title={uiText("media.inspection.title")}
      description={uiText("media.inspection.description")}
      size="lg"
    >
      <div className="flex flex-col gap-2">
        {summary && (
          <div className="flex justify-end">
            <CopyButton text={summary} label={uiText("common.copy")} />
          </div>
        )}
        {/* a Tab stop, so that the keyboard can scroll a long report */}
        <pre
          tabIndex={0}
          role="region"
          aria-label={uiText("media.inspection.title")}
          className="max-h-[360px] overflow-y-auto whitespace-pre-wrap break-words rounded-lg bg-secondary px-3 py-2.5 font-mono text-[12px] leading-5 outline-none focus-visible:ring-2 focus-visible:ring-ring"
          data-inspection-summary
          data-selectable
        >
          {summary ?? ""}
        </pre>
      </div>
    </AppDialog>
  );
}
