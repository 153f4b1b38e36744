import { useCallback, useRef, useState, type MutableRefObject } from "react";
import { notifications } from "@/lib/notifications";
import type { TaskIntent } from "@/lib/types";
import { parseManualArgv } from "./forms";

export interface UseFeatureSubmissionOptions {
  draftRevisionRef: MutableRefObject<number>;
  expertText: string | null;
  /** The form intent's data (a copy of the form; a page may clear unused fields first). */
  buildFormData: () => Record<string, unknown>;
  submit: (intent: TaskIntent) => Promise<unknown>;
  /** The page's text for a queued task, already looked up. */
  queuedText: () => string;
  onRetain?: () => void;
  onSubmitted?: () => void;
}

/** The intent of a submission: the form, or in expert mode the expert text as an argument list. */
export function submissionIntent(expertText: string | null, formData: Record<string, unknown>): TaskIntent {
  if (expertText !== null) return { type: "manual", data: { argv: parseManualArgv(expertText) } };
  return { type: "form", data: { ...formData } };
}

/**
 * Sends the page's draft to its submit command. The draft is released only when it did not
 * change while the command ran.
 */
export function useFeatureSubmission({
  draftRevisionRef,
  expertText,
  buildFormData,
  submit,
  queuedText,
  onRetain,
  onSubmitted,
}: UseFeatureSubmissionOptions) {
  const [submitting, setSubmitting] = useState(false);
  const latest = useRef({ expertText, buildFormData, submit, queuedText, onRetain, onSubmitted });
  latest.current = { expertText, buildFormData, submit, queuedText, onRetain, onSubmitted };

  const run = useCallback(async () => {
    const revision = draftRevisionRef.current;
    const current = latest.current;
    const intent = submissionIntent(current.expertText, current.expertText === null ? current.buildFormData() : {});
    current.onRetain?.();
    setSubmitting(true);
    try {
      await current.submit(intent);
      notifications.show({ color: "green", message: latest.current.queuedText() });
      if (draftRevisionRef.current === revision) latest.current.onSubmitted?.();
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    } finally {
      setSubmitting(false);
    }
  }, [draftRevisionRef]);

  return { submitting, submit: run };
}

/**
 * Whether the submit button is enabled, and the reason shown on it when it is not: the preview's
 * failure (what keeps the form from being sent), else that the preview is awaited.
 */
export function submitAvailability(
  expertText: string | null,
  preview: unknown,
  submitting: boolean,
  previewError: string | null = null,
): { disabled: boolean; waitingForPreview: boolean; blockedBy: string | null } {
  if (submitting) return { disabled: true, waitingForPreview: false, blockedBy: null };
  if (expertText !== null) return { disabled: false, waitingForPreview: false, blockedBy: null };
  if (preview === null && previewError) return { disabled: true, waitingForPreview: false, blockedBy: previewError };
  return { disabled: preview === null, waitingForPreview: preview === null, blockedBy: null };
}
