import type { ReactNode } from "react";
import { ProhibitIcon } from "@phosphor-icons/react";
import { uiText } from "@/i18n";
import type { submitAvailability } from "@/lib/feature/useFeatureSubmission";
import { Button } from "./Button";
import { Tooltip } from "./Tooltip";

interface SubmitButtonProps {
  availability: ReturnType<typeof submitAvailability>;
  submitting: boolean;
  onSubmit: () => void;
  children: ReactNode;
}

/** How a submit button that cannot submit looks: an outline, with BlockedSign before its text. */
export const BLOCKED_SUBMIT_CLASS = "border border-dashed border-muted-foreground bg-transparent text-foreground";

export function BlockedSign() {
  return <ProhibitIcon size={16} aria-hidden />;
}

/**
 * A feature page's submit button; while it cannot submit, its tooltip says why, and it shows as an
 * outline with a barred sign rather than only in a paler colour (in the dark theme the two fills
 * are close).
 */
export function SubmitButton({ availability, submitting, onSubmit, children }: SubmitButtonProps) {
  const explained = availability.waitingForPreview || availability.blockedBy !== null;
  const blocked = availability.disabled && !submitting;
  return (
    <Tooltip label={availability.blockedBy ?? uiText("common.submitWaitingPreview")} disabled={!explained}>
      <Button
        loading={submitting}
        disabled={availability.disabled}
        focusableWhenDisabled={explained}
        onClick={onSubmit}
        data-submit
        data-blocked={blocked || undefined}
        className={blocked ? BLOCKED_SUBMIT_CLASS : undefined}
      >
        {blocked && <BlockedSign />}
        {children}
      </Button>
    </Tooltip>
  );
}
