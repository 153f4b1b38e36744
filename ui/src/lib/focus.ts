// Keyboard focus helpers shared by the dialogs and the notification region.

const TABBABLE =
  'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable=""], [contenteditable="true"]';

/** Whether the element can take the keyboard focus now. */
export function canTakeFocus(element: Element | null | undefined): boolean {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  if ((element as HTMLButtonElement).disabled) return false;
  if (element.closest("[inert], fieldset[disabled]")) return false;
  if (typeof element.checkVisibility === "function" && !element.checkVisibility({ checkVisibilityCSS: true }))
    return false;
  return true;
}

/** The elements of `container` that the Tab key reaches, in document order. */
export function tabbablesIn(container: ParentNode): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element instanceof HTMLInputElement && element.type === "hidden") &&
      canTakeFocus(element),
  );
}

/** True when no element holds the focus: it was dropped to the page body. */
export function focusIsLost(doc: Document = document): boolean {
  const active = doc.activeElement;
  return active === null || active === doc.body || active === doc.documentElement || !active.isConnected;
}

/**
 * The nearest tabbable element of `container` after `from` in document order, else the nearest
 * one before it; null when the container has none.
 */
export function neighbourOf(container: ParentNode, from: Element): HTMLElement | null {
  const candidates = tabbablesIn(container).filter((element) => element !== from);
  const after = candidates.find((element) => from.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (after) return after;
  const before = candidates.filter(
    (element) => from.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_PRECEDING,
  );
  return before.length ? before[before.length - 1] : null;
}

let lastFocused: WeakRef<Element> | null = null;
let tracking = false;

/** Starts remembering the element that last took the focus (once per page). */
export function trackFocus(doc: Document = document): void {
  if (tracking) return;
  tracking = true;
  doc.addEventListener(
    "focusin",
    (event) => {
      if (event.target instanceof Element) lastFocused = new WeakRef(event.target);
    },
    true,
  );
}

/** The element that holds the focus, or the one that held it last when the focus was dropped. */
export function currentFocus(doc: Document = document): Element | null {
  if (!focusIsLost(doc)) return doc.activeElement;
  const last = lastFocused?.deref() ?? null;
  return last && last.isConnected ? last : null;
}
