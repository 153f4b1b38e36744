import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import type { CommandPreview, TaskIntent } from "@/lib/types";

export const PREVIEW_DEBOUNCE_MS = 150;

export interface PreviewState {
  revision: number;
  result: CommandPreview | null;
  error: string | null;
}

export interface UseCommandPreviewOptions<R = TaskIntent> {
  active: boolean;
  onRetain?: () => void;
  initialExpertText?: string | null;
  previewDisabled?: boolean;
  clearPreviewWhenDisabled?: boolean;
  /** The quiet after the last change before the preview runs. */
  delayMs?: number;
  /** The text shown for a failed preview. */
  describeError?: (error: unknown) => string;
  /** Keep stable (memoise on the form): a new function schedules a new preview. */
  buildPreviewIntent: () => R;
  runPreview: (intent: R) => Promise<CommandPreview>;
}

export interface CommandPreviewControls {
  expertText: string | null;
  setExpertText(text: string | null): void;
  restoreExpertText(text: string | null): void;
  enterExpert(): void;
  preview: CommandPreview | null;
  previewError: string | null;
  draftRevisionRef: MutableRefObject<number>;
  reviseDraft(): void;
  resetPreview(): void;
}

function samePreview(a: CommandPreview | null, b: CommandPreview): boolean {
  return a !== null && JSON.stringify(a) === JSON.stringify(b);
}

/**
 * The preview, expert mode and draft revision of a feature page. A preview runs 150 ms after the
 * last change while the page is shown and in form mode; an answer whose scheduling was cancelled
 * meanwhile is dropped, so the shown preview is never older than the one before it.
 */
export function useCommandPreview<R = TaskIntent>({
  active,
  onRetain,
  initialExpertText = null,
  previewDisabled = false,
  clearPreviewWhenDisabled = false,
  delayMs = PREVIEW_DEBOUNCE_MS,
  describeError = String,
  buildPreviewIntent,
  runPreview,
}: UseCommandPreviewOptions<R>): CommandPreviewControls {
  const [expertText, setExpertTextState] = useState<string | null>(initialExpertText);
  const [revision, setRevision] = useState(0);
  const [previewState, setPreviewStateRaw] = useState<PreviewState | null>(null);
  const draftRevisionRef = useRef(0);
  const previewRef = useRef<PreviewState | null>(null);
  const onRetainRef = useRef(onRetain);
  onRetainRef.current = onRetain;
  const buildRef = useRef(buildPreviewIntent);
  buildRef.current = buildPreviewIntent;
  const runRef = useRef(runPreview);
  runRef.current = runPreview;
  const describeRef = useRef(describeError);
  describeRef.current = describeError;

  const setPreviewState = useCallback((state: PreviewState | null) => {
    previewRef.current = state;
    setPreviewStateRaw(state);
  }, []);

  const reviseDraft = useCallback(() => {
    draftRevisionRef.current += 1;
    setRevision(draftRevisionRef.current);
    onRetainRef.current?.();
  }, []);

  const setExpertText = useCallback(
    (text: string | null) => {
      reviseDraft();
      setExpertTextState(text);
    },
    [reviseDraft],
  );

  const restoreExpertText = useCallback((text: string | null) => setExpertTextState(text), []);

  const enterExpert = useCallback(() => {
    const state = previewRef.current;
    if (!state || state.revision !== draftRevisionRef.current || !state.result) return;
    setExpertText(state.result.argv.join("\n"));
  }, [setExpertText]);

  const resetPreview = useCallback(() => setPreviewState(null), [setPreviewState]);

  const expertMode = expertText !== null;
  useEffect(() => {
    if (!active || expertMode) return;
    if (previewDisabled) {
      if (clearPreviewWhenDisabled) setPreviewState({ revision: draftRevisionRef.current, result: null, error: null });
      return;
    }
    const captured = revision;
    let cancelled = false;
    const timer = setTimeout(() => {
      let pending: Promise<CommandPreview>;
      try {
        pending = Promise.resolve(runRef.current(buildRef.current()));
      } catch (error) {
        pending = Promise.reject(error);
      }
      pending.then(
        (result) => {
          if (cancelled) return;
          // the same command again (a page shown again, say) changes nothing on the page
          const held = previewRef.current;
          if (held && held.revision === captured && held.error === null && samePreview(held.result, result)) return;
          setPreviewState({ revision: captured, result, error: null });
        },
        (error) => {
          if (!cancelled) setPreviewState({ revision: captured, result: null, error: describeRef.current(error) });
        },
      );
    }, delayMs);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [
    active,
    expertMode,
    previewDisabled,
    clearPreviewWhenDisabled,
    revision,
    delayMs,
    buildPreviewIntent,
    runPreview,
    setPreviewState,
  ]);

  return {
    expertText,
    setExpertText,
    restoreExpertText,
    enterExpert,
    preview: previewState?.result ?? null,
    previewError: previewState?.error ?? null,
    draftRevisionRef,
    reviseDraft,
    resetPreview,
  };
}
