import { useEffect, useReducer, useRef, type RefObject } from "react";
import { Toaster } from "sonner";
import { useColorScheme } from "@/lib/theme";
import { canTakeFocus, focusIsLost } from "@/lib/focus";
import { onLanguageChanged, uiText } from "@/i18n";
import { SIDEBAR_WIDTH_VARIABLE } from "./Sidebar";

/**
 * Keyboard focus around the notification region.
 *
 * Sonner remembers where the focus came from when it enters the region and sends it back there
 * whenever it leaves, so forward Tab can never leave the region, and a field clicked just after
 * closing a notification loses the focus again. It reads that element from the focus event, so
 * the event is handed on without it; the region returns the focus itself, and only when a
 * notification that held the focus went away and nothing else has taken it since.
 */
export function useNotificationFocus(region: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = region.current;
    if (!root) return;
    let cameFrom: Element | null = null;
    let inside = false;
    const within = (node: unknown): boolean => node instanceof Node && root.contains(node);

    const onFocusIn = (event: FocusEvent) => {
      if (!within(event.target)) return;
      const from = event.relatedTarget;
      if (!within(from)) {
        inside = true;
        if (from instanceof Element) cameFrom = from;
      }
      Object.defineProperty(event, "relatedTarget", { value: null });
    };
    const onFocusOut = (event: FocusEvent) => {
      if (!within(event.target) || within(event.relatedTarget)) return;
      // focus taken by another element: nothing to give back
      if (event.relatedTarget !== null) {
        inside = false;
        cameFrom = null;
      }
    };
    const observer = new MutationObserver((mutations) => {
      if (!inside || within(document.activeElement)) return;
      if (!mutations.some((m) => m.removedNodes.length > 0)) return;
      inside = false;
      const target = cameFrom;
      cameFrom = null;
      if (focusIsLost() && document.hasFocus() && canTakeFocus(target))
        (target as HTMLElement).focus({ preventScroll: true });
    });

    window.addEventListener("focusin", onFocusIn, true);
    window.addEventListener("focusout", onFocusOut, true);
    observer.observe(root, { childList: true, subtree: true });
    return () => {
      window.removeEventListener("focusin", onFocusIn, true);
      window.removeEventListener("focusout", onFocusOut, true);
      observer.disconnect();
    };
  }, [region]);
}

/** The CSS variable on the document root: the height at the bottom of the work area that the notifications take. */
export const TOAST_SPACE_VARIABLE = "--tsy-toast-space";
const TOAST_GAP = 8;

/**
 * The room to keep free at the bottom of the work area so that no shown notification covers its
 * content: from the top of the highest notification to the bottom of the window, with a gap; none
 * when nothing is shown.
 */
export function toastSpace(tops: readonly number[], viewportHeight: number): number {
  if (tops.length === 0) return 0;
  return Math.max(0, Math.ceil(viewportHeight - Math.min(...tops) + TOAST_GAP));
}

/**
 * Publishes `toastSpace` of the shown notifications as TOAST_SPACE_VARIABLE. The stack unfolded
 * under the pointer is left out, so that the page does not move while the user reaches for a
 * notification.
 */
export function useToastSpace(region: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = region.current;
    if (!root) return;
    let frame = 0;
    let last = -1;
    const measure = () => {
      frame = 0;
      const toasts = [...root.querySelectorAll<HTMLElement>("[data-sonner-toast]")].filter(
        (t) => t.dataset.removed !== "true",
      );
      if (toasts.some((t) => t.dataset.expanded === "true")) return;
      const space = toastSpace(
        toasts.map((t) => t.getBoundingClientRect().top),
        window.innerHeight,
      );
      if (space === last) return;
      last = space;
      document.documentElement.style.setProperty(TOAST_SPACE_VARIABLE, `${space}px`);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    const observer = new MutationObserver(schedule);
    observer.observe(root, { childList: true, subtree: true, attributes: true });
    root.addEventListener("transitionend", schedule);
    window.addEventListener("resize", schedule);
    schedule();
    return () => {
      observer.disconnect();
      root.removeEventListener("transitionend", schedule);
      window.removeEventListener("resize", schedule);
      if (frame) cancelAnimationFrame(frame);
      document.documentElement.style.removeProperty(TOAST_SPACE_VARIABLE);
    };
  }, [region]);
}

/**
 * The toast surface: bottom left of the work area, beside the sidebar (whose width the sidebar
 * publishes), so that a toast never covers the navigation or takes its clicks; at most four at
 * once, each with a close button.
 */
export function AppToaster() {
  const { resolvedColorScheme } = useColorScheme();
  const region = useRef<HTMLDivElement>(null);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChanged(() => rerender()), []);
  useNotificationFocus(region);
  useToastSpace(region);
  return (
    <div ref={region} className="contents" data-notification-region>
      <Toaster
        position="bottom-left"
        offset={{ left: `calc(var(${SIDEBAR_WIDTH_VARIABLE}, 240px) + 24px)` }}
        visibleToasts={4}
        closeButton
        theme={resolvedColorScheme}
        customAriaLabel={uiText("app.notifications")}
        toastOptions={{
          style: {
            background: "var(--popover)",
            color: "var(--popover-foreground)",
            borderColor: "var(--border)",
          },
          classNames: { description: "tsy-toast-description" },
          closeButtonAriaLabel: uiText("app.closeNotification"),
        }}
      />
    </div>
  );
}
