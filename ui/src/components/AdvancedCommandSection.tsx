import type { ReactNode } from "react";
import { SlidersHorizontalIcon } from "@phosphor-icons/react";
import type { CommandPreviewControls } from "@/lib/feature/useCommandPreview";
import { CommandPanel, CommandPreviewText, type CommandPanelLabels } from "./CommandPanel";
import { Badge } from "./Controls";
import { SectionCard } from "./FormControls";

export interface AdvancedCommandSectionProps {
  title: string;
  open: boolean;
  onToggle(): void;
  /** The page's preview and expert mode (`useFeatureForm`'s `command`). */
  command: CommandPreviewControls;
  /** The command panel's labels; a page without them has no expert mode and shows the preview alone. */
  labels?: CommandPanelLabels;
  /** The badge shown in the heading while the page is in expert mode. */
  expertBadge?: string;
  /** A panel of the page's own in place of the shared one. */
  panel?: ReactNode;
  children?: ReactNode;
}

/** The folded "advanced" section of a feature page: its command line first, then its own fields. */
export function AdvancedCommandSection({
  title,
  open,
  onToggle,
  command,
  labels,
  expertBadge,
  panel,
  children,
}: AdvancedCommandSectionProps) {
  const expert = command.expertText !== null;
  let shown = panel;
  if (shown === undefined && labels) {
    shown = (
      <CommandPanel
        labels={labels}
        expertText={command.expertText}
        preview={command.preview}
        previewError={command.previewError}
        onEnterExpert={command.enterExpert}
        onExitExpert={() => command.setExpertText(null)}
        onExpertTextChange={(text) => command.setExpertText(text)}
      />
    );
  } else if (shown === undefined) {
    shown = (
      <SectionCard>
        <CommandPreviewText display={command.preview?.display} error={command.previewError} />
      </SectionCard>
    );
  }
  return (
    <SectionCard
      icon={<SlidersHorizontalIcon size={18} />}
      title={title}
      badge={expert && expertBadge ? <Badge variant="warning">{expertBadge}</Badge> : undefined}
      open={open}
      onToggle={onToggle}
    >
      <div className="flex flex-col gap-4">
        {shown}
        {children}
      </div>
    </SectionCard>
  );
}
