import { useEffect, useRef } from "react";
import { ArrowUUpLeftIcon, PencilSimpleIcon, TerminalWindowIcon, WarningIcon } from "@phosphor-icons/react";
import type { CommandPreview } from "@/lib/types";
import { uiText } from "@/i18n";
import { Button } from "./Button";
import { TextArea } from "./TextInput";
import { Tooltip } from "./Tooltip";

export interface CommandPanelLabels {
  previewTitle: string;
  expertTitle: string;
  restoreForm: string;
  editCommand: string;
  expertWarning: string;
}

/** The panel labels of a page, looked up at render time. */
export const commandPanelLabelKeys = {
  bilibili: {
    previewTitle: "bilibili.command.previewTitle",
    expertTitle: "bilibili.command.expertTitle",
    restoreForm: "bilibili.command.restoreForm",
    editCommand: "bilibili.command.editCommand",
    expertWarning: "bilibili.command.expertWarning",
  },
  network: {
    previewTitle: "network.command.previewTitle",
    expertTitle: "network.command.expertTitle",
    restoreForm: "network.command.restoreForm",
    editCommand: "network.command.edit",
    expertWarning: "network.command.expertHint",
  },
} as const satisfies Record<string, Record<keyof CommandPanelLabels, string>>;

export function commandPanelLabels(keys: Record<keyof CommandPanelLabels, string>): CommandPanelLabels {
  return {
    previewTitle: uiText(keys.previewTitle),
    expertTitle: uiText(keys.expertTitle),
    restoreForm: uiText(keys.restoreForm),
    editCommand: uiText(keys.editCommand),
    expertWarning: uiText(keys.expertWarning),
  };
}

/** The preview's error in red, else its command line, else "Generating preview…". */
export function CommandPreviewText({
  display,
  error,
}: {
  display: string | null | undefined;
  error: string | null | undefined;
}) {
  if (error) {
    return (
      <p
        className="whitespace-pre-wrap break-words rounded-lg bg-destructive/8 px-3 py-2.5 text-[13px] text-destructive"
        data-preview-error
      >
        {error}
      </p>
    );
  }
  if (display) {
    return (
      <pre
        className="whitespace-pre-wrap break-all rounded-lg bg-secondary px-3 py-2.5 font-mono text-[12.5px] leading-5"
        data-preview-display
      >
        {display}
      </pre>
    );
  }
  return <p className="px-1 py-2 text-[13px] text-muted-foreground">{uiText("common.previewEmpty")}</p>;
}

export interface CommandPanelProps {
  labels: CommandPanelLabels;
  expertText: string | null;
  preview: CommandPreview | null;
  previewError: string | null;
  onEnterExpert(): void;
  onExitExpert(): void;
  onExpertTextChange(text: string): void;
  disabled?: boolean;
}

/** The command line of a page: its preview in form mode, an editable argument list in expert mode. */
export function CommandPanel({
  labels,
  expertText,
  preview,
  previewError,
  onEnterExpert,
  onExitExpert,
  onExpertTextChange,
  disabled = false,
}: CommandPanelProps) {
  const expert = expertText !== null;
  const editorRef = useRef<HTMLTextAreaElement | null>(null);
  const editRef = useRef<HTMLButtonElement | null>(null);
  const wasExpert = useRef(expert);
  useEffect(() => {
    if (expert && !wasExpert.current) editorRef.current?.focus();
    if (!expert && wasExpert.current) editRef.current?.focus();
    wasExpert.current = expert;
  }, [expert]);

  const waitingReason = previewError || uiText("common.submitWaitingPreview");
  return (
    <section className="flex flex-col gap-3 rounded-xl bg-background/60 p-4 ring-1 ring-border" data-command-panel>
      <div className="flex items-center gap-2">
        <TerminalWindowIcon size={18} className="text-muted-foreground" aria-hidden />
        <h2 className="min-w-0 flex-1 truncate text-[14px] font-semibold">
          {expert ? labels.expertTitle : labels.previewTitle}
        </h2>
        {expert ? (
          <Button variant="outline" size="sm" onClick={onExitExpert} disabled={disabled}>
            <ArrowUUpLeftIcon size={14} aria-hidden />
            {labels.restoreForm}
          </Button>
        ) : (
          <Tooltip label={waitingReason} disabled={!!preview}>
            <Button
              ref={editRef}
              variant="outline"
              size="sm"
              onClick={onEnterExpert}
              disabled={disabled || !preview}
              focusableWhenDisabled={!preview}
            >
              <PencilSimpleIcon size={14} aria-hidden />
              {labels.editCommand}
            </Button>
          </Tooltip>
        )}
      </div>
      <div aria-live="polite">
        {expert ? (
          <div className="flex flex-col gap-2">
            <p className="flex items-start gap-1.5 text-[12.5px] text-warning">
              <WarningIcon size={15} weight="fill" className="mt-px shrink-0" aria-hidden />
              {labels.expertWarning}
            </p>
            <TextArea
              ref={editorRef}
              autosize
              rows={4}
              spellCheck={false}
              value={expertText}
              disabled={disabled}
              aria-label={labels.expertTitle}
              onChange={(e) => onExpertTextChange(e.target.value)}
              className="min-h-[6.5rem] font-mono text-[12.5px]"
            />
          </div>
        ) : (
          <CommandPreviewText display={preview?.display} error={previewError} />
        )}
      </div>
    </section>
  );
}
