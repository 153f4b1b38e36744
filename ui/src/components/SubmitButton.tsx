import type { ReactNode } from "react";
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

/** A feature page's submit button; while it cannot submit, its tooltip says why. */
export function SubmitButton({ availability, submitting, onSubmit, children }: SubmitButtonProps) {
  const explained = availability.waitingForPreview || availability.blockedBy !== null;
  return (
    <Tooltip label={availability.blockedBy ?? uiText("common.submitWaitingPreview")} disabled={!explained}>
      <Button
        loading={submitting}
        disabled={availability.disabled}
        focusableWhenDisabled={explained}
        onClick={onSubmit}
        data-submit
      >
        {children}
      </Button>
    </Tooltip>
  );
}
