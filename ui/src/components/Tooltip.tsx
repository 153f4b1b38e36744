import {
  cloneElement,
  createContext,
  isValidElement,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type FocusEvent,
  type MouseEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { cn } from "@/lib/cn";

const OPEN_DELAY_MS = 300;
const SKIP_DELAY_MS = 100;
const OFFSET_PX = 6;
// kept between a tooltip and the window's edges
const EDGE_PX = 8;

type Side = "top" | "right" | "bottom" | "left";

/** What a tooltip shows, kept up to date by its `Tooltip` on every render. */
interface Entry {
  id: string;
  label: ReactNode;
  side: Side;
  className?: string;
  target: HTMLElement | null;
  pointerDown: boolean;
}

/**
 * One tooltip open at a time for the whole window. A target carries only a few event handlers;
 * the shown tooltip is one element drawn by the provider, so a page with many targets costs
 * little to build.
 */
class TooltipState {
  shown: Entry | null = null;
  private pending: Entry | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private closedAt = -Infinity;
  private listeners = new Set<() => void>();
  // counts changes, so that a new label is drawn too
  private version = 0;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };
  snapshot = () => this.version;

  changed(entry: Entry): void {
    if (this.shown === entry) this.tell();
  }

  /** The pointer is on the target: open after the delay, or at once right after another closed. */
  rest(entry: Entry): void {
    if (this.shown === entry || this.pending === entry) return;
    this.cancelPending();
    if (this.shown || performance.now() - this.closedAt < SKIP_DELAY_MS) {
      this.show(entry);
      return;
    }
    this.pending = entry;
    this.timer = setTimeout(() => this.show(entry), OPEN_DELAY_MS);
  }

  show(entry: Entry): void {
    this.cancelPending();
    if (this.shown === entry) return;
    this.shown = entry;
    this.tell();
  }

  /** Closes the tooltip of `entry`, or any when none is given. */
  hide(entry?: Entry): void {
    if (!entry || this.pending === entry) this.cancelPending();
    if (!this.shown || (entry && this.shown !== entry)) return;
    this.shown = null;
    this.closedAt = performance.now();
    this.tell();
  }

  private cancelPending(): void {
    clearTimeout(this.timer);
    this.pending = null;
  }

  private tell(): void {
    this.version += 1;
    for (const listener of this.listeners) listener();
  }
}

const TooltipContext = createContext<TooltipState | null>(null);

/** Opens 300 ms after the pointer rests; a neighbour within 100 ms opens at once. */
export function TooltipProvider({ children }: { children: ReactNode }) {
  const [state] = useState(() => new TooltipState());
  return (
    <TooltipContext.Provider value={state}>
      {children}
      <TooltipLayer state={state} />
    </TooltipContext.Provider>
  );
}

function place(target: DOMRect, box: { width: number; height: number }, side: Side): { left: number; top: number } {
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const fits: Record<Side, boolean> = {
    top: target.top - OFFSET_PX - box.height >= EDGE_PX,
    bottom: target.bottom + OFFSET_PX + box.height <= vh - EDGE_PX,
    left: target.left - OFFSET_PX - box.width >= EDGE_PX,
    right: target.right + OFFSET_PX + box.width <= vw - EDGE_PX,
  };
  const opposite: Record<Side, Side> = { top: "bottom", bottom: "top", left: "right", right: "left" };
  const use = fits[side] || !fits[opposite[side]] ? side : opposite[side];
  const clamp = (v: number, size: number, room: number) => Math.max(EDGE_PX, Math.min(v, room - EDGE_PX - size));
  if (use === "top" || use === "bottom") {
    return {
      left: clamp(target.left + target.width / 2 - box.width / 2, box.width, vw),
      top: use === "top" ? target.top - OFFSET_PX - box.height : target.bottom + OFFSET_PX,
    };
  }
  return {
    left: use === "left" ? target.left - OFFSET_PX - box.width : target.right + OFFSET_PX,
    top: clamp(target.top + target.height / 2 - box.height / 2, box.height, vh),
  };
}

function TooltipLayer({ state }: { state: TooltipState }) {
  useSyncExternalStore(state.subscribe, state.snapshot, state.snapshot);
  const entry = state.shown;
  const boxRef = useRef<HTMLDivElement>(null);
  const target = entry?.target ?? null;

  // the target describes itself by the tooltip while it is shown
  useEffect(() => {
    if (!entry || !target) return;
    const before = target.getAttribute("aria-describedby");
    target.setAttribute("aria-describedby", before ? `${before} ${entry.id}` : entry.id);
    const close = () => state.hide(entry);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    // a scroll that moves the target, or the window losing focus, closes it
    const onScroll = (e: Event) => {
      if (e.target instanceof Node && e.target.contains(target)) close();
    };
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      if (before === null) target.removeAttribute("aria-describedby");
      else target.setAttribute("aria-describedby", before);
    };
  }, [entry, target, state]);

  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!entry || !target || !box) return;
    if (!target.isConnected) {
      state.hide(entry);
      return;
    }
    const { left, top } = place(
      target.getBoundingClientRect(),
      { width: box.offsetWidth, height: box.offsetHeight },
      entry.side,
    );
    box.style.left = `${Math.round(left)}px`;
    box.style.top = `${Math.round(top)}px`;
    box.style.visibility = "";
  });

  if (!entry || !target) return null;
  // drawn straight into the body when it opens, so that it stands above whatever opened before it
  return createPortal(
    <div
      ref={boxRef}
      id={entry.id}
      role="tooltip"
      data-side={entry.side}
      style={{ position: "fixed", left: 0, top: 0, visibility: "hidden", pointerEvents: "none" }}
      className={cn(
        "z-50 max-w-xs rounded-md bg-popover px-2.5 py-1.5 text-xs text-popover-foreground shadow-lg ring-1 ring-border",
        "animate-in fade-in-0 zoom-in-95",
        entry.className,
      )}
    >
      {entry.label}
    </div>,
    document.body,
  );
}

export interface TooltipProps {
  label: ReactNode;
  /** One element that passes pointer and focus handlers on to its DOM element. */
  children: ReactNode;
  side?: Side;
  disabled?: boolean;
  className?: string;
}

type Handler<E> = ((event: E) => void) | undefined;
type TriggerProps = {
  onPointerMove?: Handler<PointerEvent<HTMLElement>>;
  onPointerLeave?: Handler<PointerEvent<HTMLElement>>;
  onPointerDown?: Handler<PointerEvent<HTMLElement>>;
  onFocus?: Handler<FocusEvent<HTMLElement>>;
  onBlur?: Handler<FocusEvent<HTMLElement>>;
  onClick?: Handler<MouseEvent<HTMLElement>>;
};

export function Tooltip({ label, children, side = "top", disabled = false, className }: TooltipProps) {
  const state = useContext(TooltipContext);
  const id = useId();
  // one record per tooltip, kept up to date as it renders
  const [entry] = useState<Entry>(() => ({ id, label, side, className, target: null, pointerDown: false }));
  entry.label = label;
  entry.side = side;
  entry.className = className;
  const off = disabled || label === null || label === undefined || label === "" || !state;

  useEffect(() => {
    if (!state) return;
    if (off) state.hide(entry);
    else state.changed(entry);
  }, [state, entry, off, label, side, className]);
  useEffect(() => () => state?.hide(entry), [state, entry]);

  // the same element either way, so that turning the tooltip on or off keeps the target
  if (off || !isValidElement(children)) return children;
  const child = children as ReactElement<TriggerProps>;
  const own = child.props;
  const at = (e: { currentTarget: HTMLElement }) => {
    entry.target = e.currentTarget;
    return entry;
  };
  return cloneElement(child, {
    onPointerMove: (e) => {
      own.onPointerMove?.(e);
      if (e.pointerType !== "touch" && !entry.pointerDown) state.rest(at(e));
    },
    onPointerLeave: (e) => {
      own.onPointerLeave?.(e);
      entry.pointerDown = false;
      state.hide(entry);
    },
    onPointerDown: (e) => {
      own.onPointerDown?.(e);
      entry.pointerDown = true;
      document.addEventListener("pointerup", () => (entry.pointerDown = false), { once: true });
      state.hide(entry);
    },
    onFocus: (e) => {
      own.onFocus?.(e);
      if (!entry.pointerDown) state.show(at(e));
    },
    onBlur: (e) => {
      own.onBlur?.(e);
      state.hide(entry);
    },
    onClick: (e) => {
      own.onClick?.(e);
      state.hide(entry);
    },
  });
}
