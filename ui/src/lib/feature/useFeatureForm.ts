import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import type { CommandPreview, TaskIntent } from "@/lib/types";
import { useCommandPreview, type CommandPreviewControls } from "./useCommandPreview";
import { submitAvailability, useFeatureSubmission } from "./useFeatureSubmission";

export interface UseFeatureFormOptions<F extends object> {
  active: boolean;
  onRetain(): void;
  onSubmitted(): void;
  /** The first form and expert text (read once, on mount). */
  initial: { form: F; expertText: string | null };
  /** Keeps the draft for the next start; called after every change of the form. */
  store(form: F): void;
  /** Lays a change over the form; a plain merge by default. */
  merge?(form: F, patch: Partial<F>): F;
  /** The preview of the form as it is when the preview runs. */
  preview(form: F): Promise<CommandPreview>;
  /** No preview is asked for while this holds (for the form of the render). */
  previewDisabled?: boolean | ((form: F) => boolean);
  clearPreviewWhenDisabled?: boolean;
  previewDelayMs?: number;
  describePreviewError?(error: unknown): string;
  /** The form intent's data; a copy of the whole form by default. */
  formData?(form: F): Record<string, unknown>;
  /** Sends the submission's intent to the page's submit command. */
  send?(intent: TaskIntent): Promise<unknown>;
  /** The page's text for a queued task, already looked up. */
  queuedText?(): string;
}

export interface FeatureForm<F extends object> {
  form: F;
  /** The form of the latest render, for handlers that run after it. */
  formRef: MutableRefObject<F>;
  /** Lays a change over the form as a new draft revision. */
  change(patch: Partial<F>): void;
  update<K extends keyof F>(key: K, value: F[K]): void;
  /** Replaces the form without revising the draft (a reset the page does itself). */
  replaceForm(form: F): void;
  command: CommandPreviewControls;
  expert: boolean;
  submitting: boolean;
  submit(): Promise<void>;
  availability: ReturnType<typeof submitAvailability>;
}

/**
 * The wiring every feature page shares: its form and draft storage, the draft revision that every
 * change raises, the debounced preview and expert mode, and the submission that releases the draft
 * only when it did not change while the command ran.
 */
export function useFeatureForm<F extends object>(options: UseFeatureFormOptions<F>): FeatureForm<F> {
  const [form, setForm] = useState<F>(options.initial.form);
  const formRef = useRef(form);
  formRef.current = form;
  const latest = useRef(options);
  latest.current = options;

  // A new form schedules a new preview; so does a new revision of state the page keeps beside it.
  const buildPreviewIntent = useCallback(() => form, [form]);
  const runPreview = useCallback((current: F) => latest.current.preview(current), []);
  const command = useCommandPreview<F>({
    active: options.active,
    onRetain: options.onRetain,
    initialExpertText: options.initial.expertText,
    previewDisabled:
      typeof options.previewDisabled === "function" ? options.previewDisabled(form) : options.previewDisabled,
    clearPreviewWhenDisabled: options.clearPreviewWhenDisabled,
    delayMs: options.previewDelayMs,
    describeError: options.describePreviewError,
    buildPreviewIntent,
    runPreview,
  });
  const { reviseDraft, expertText } = command;

  useEffect(() => {
    latest.current.store(form);
  }, [form]);

  const change = useCallback(
    (patch: Partial<F>) => {
      reviseDraft();
      setForm((current) => {
        const merge = latest.current.merge;
        return merge ? merge(current, patch) : { ...current, ...patch };
      });
    },
    [reviseDraft],
  );
  const update = useCallback(
    <K extends keyof F>(key: K, value: F[K]) => {
      const patch: Partial<F> = {};
      patch[key] = value;
      change(patch);
    },
    [change],
  );

  const { submitting, submit: send } = useFeatureSubmission({
    draftRevisionRef: command.draftRevisionRef,
    expertText,
    buildFormData: () => {
      const data = latest.current.formData;
      return data ? data(formRef.current) : ({ ...formRef.current } as Record<string, unknown>);
    },
    submit: (intent) => latest.current.send?.(intent) ?? Promise.resolve(),
    queuedText: () => latest.current.queuedText?.() ?? "",
    onRetain: options.onRetain,
    onSubmitted: options.onSubmitted,
  });

  // A second press while the command runs sends nothing.
  const sending = useRef(false);
  const submit = useCallback(async () => {
    if (sending.current) return;
    sending.current = true;
    try {
      await send();
    } finally {
      sending.current = false;
    }
  }, [send]);

  return {
    form,
    formRef,
    change,
    update,
    replaceForm: setForm,
    command,
    expert: expertText !== null,
    submitting,
    submit,
    availability: submitAvailability(expertText, command.preview, submitting, command.previewError),
  };
}
