import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";

export const REVEAL_ITEM_EVENT = "tsy:reveal-item";

/** Asks every virtual list that holds the item to scroll it into view (it is then rendered). */
export function revealListItem(id: string): void {
  window.dispatchEvent(new CustomEvent(REVEAL_ITEM_EVENT, { detail: id }));
}

function scrollerOf(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

/** The first index whose offset is above `value` (offsets ascend). */
function upperBound(offsets: Float64Array, value: number): number {
  let lo = 0;
  let hi = offsets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] <= value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface VirtualListProps {
  ids: readonly string[];
  renderItem(id: string): ReactNode;
  /** Expected height of an item before it has been measured, in pixels. */
  estimate?: number;
  /** Lists up to this length are rendered whole (with stand-ins, over a few frames). */
  threshold?: number;
  overscan?: number;
  className?: string;
  /** "ul" makes the list a list element and each item a list item. */
  as?: "div" | "ul";
  "aria-label"?: string;
  /**
   * A cheap stand-in for an item. When given, at most a few items become real per frame, nearest
   * to the view first, so that a fast scroll through a long list does not mount the whole view at
   * once; the others show their stand-in until the next frames.
   */
  renderPlaceholder?: (id: string) => ReactNode;
}

// real items made per frame when the list has stand-ins
const REALIZED_PER_FRAME = 6;

/**
 * A list of variable-height items that renders only those near the visible part of its scrolling
 * ancestor; heights are measured as items render and estimated before.
 */
export function VirtualList({
  ids,
  renderItem,
  estimate = 76,
  threshold = 60,
  overscan = 1000,
  className,
  as = "div",
  "aria-label": ariaLabel,
  renderPlaceholder,
}: VirtualListProps) {
  const virtual = ids.length > threshold;
  const listRef = useRef<HTMLElement | null>(null);
  const scrollerRef = useRef<HTMLElement | null | undefined>(undefined);
  // the scrolling ancestor, looked up once per mount
  const scroller = () => {
    if (scrollerRef.current === undefined && listRef.current) scrollerRef.current = scrollerOf(listRef.current);
    return scrollerRef.current ?? null;
  };
  const heights = useRef(new Map<string, number>());
  const [measured, remeasure] = useReducer((n: number) => n + 1, 0);
  const pendingMeasure = useRef(0);
  // [first, end) of the rendered items, and the item at the top of the view when it was taken
  const [range, setRange] = useState<readonly [number, number, number]>(() => [0, Math.min(ids.length, 24), 0]);
  const realized = useRef<ReadonlySet<string>>(new Set());
  const [, realizeMore] = useReducer((n: number) => n + 1, 0);

  const offsets = useMemo(() => {
    const o = new Float64Array(ids.length + 1);
    for (let i = 0; i < ids.length; i++) o[i + 1] = o[i] + (heights.current.get(ids[i]) ?? estimate);
    return o;
    // `measured` changes when a height does
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ids, estimate, measured]);

  const update = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const area = scroller();
    const viewTop = area ? area.getBoundingClientRect().top : 0;
    const viewHeight = area ? area.clientHeight : window.innerHeight;
    const into = viewTop - list.getBoundingClientRect().top;
    const n = ids.length;
    // the rendered items stay while they cover the view and a quarter of the overscan around it,
    // so that most scrolled frames change nothing in the page
    const margin = overscan / 4;
    setRange((prev) => {
      const [a, b] = [Math.min(prev[0], n), Math.min(prev[1], n)];
      const coversTop = a === 0 || offsets[a] <= into - margin;
      const coversBottom = b === n || offsets[b] >= into + viewHeight + margin;
      if (a < b && prev[1] <= n && coversTop && coversBottom) return prev;
      const start = Math.max(0, Math.min(n, upperBound(offsets, into - overscan) - 1));
      const end = Math.max(start, Math.min(n, upperBound(offsets, into + viewHeight + overscan)));
      const top = Math.max(start, Math.min(end, upperBound(offsets, into) - 1));
      return prev[0] === start && prev[1] === end ? prev : [start, end, top];
    });
  }, [ids, offsets, overscan]);

  useLayoutEffect(() => {
    if (!virtual) return;
    update();
    const target: HTMLElement | Window = scroller() ?? window;
    let frame = 0;
    const schedule = () => {
      if (!frame)
        frame = requestAnimationFrame(() => {
          frame = 0;
          update();
        });
    };
    target.addEventListener("scroll", schedule, { passive: true });
    window.addEventListener("resize", schedule);
    return () => {
      target.removeEventListener("scroll", schedule);
      window.removeEventListener("resize", schedule);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [virtual, update]);

  useEffect(() => {
    if (!virtual) return;
    const reveal = (e: Event) => {
      const id = (e as CustomEvent<string>).detail;
      const index = ids.indexOf(id);
      const list = listRef.current;
      const area = scroller();
      if (index < 0 || !list || !area) return;
      const into = list.getBoundingClientRect().top - area.getBoundingClientRect().top + offsets[index];
      area.scrollTop += into - area.clientHeight / 3;
      update();
    };
    window.addEventListener(REVEAL_ITEM_EVENT, reveal);
    return () => window.removeEventListener(REVEAL_ITEM_EVENT, reveal);
  }, [virtual, ids, offsets, update]);

  const observer = useMemo(() => {
    if (typeof ResizeObserver === "undefined") return null;
    return new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const id = (entry.target as HTMLElement).dataset.vid;
        if (!id) continue;
        const h = entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight;
        if (h > 0 && heights.current.get(id) !== h) {
          heights.current.set(id, h);
          changed = true;
        }
      }
      if (changed && !pendingMeasure.current)
        pendingMeasure.current = requestAnimationFrame(() => {
          pendingMeasure.current = 0;
          remeasure();
        });
    });
  }, []);
  useEffect(
    () => () => {
      observer?.disconnect();
      cancelAnimationFrame(pendingMeasure.current);
    },
    [observer],
  );

  const measure = useCallback(
    (el: HTMLElement | null) => {
      if (!el || !observer) return;
      observer.observe(el);
      return () => observer.unobserve(el);
    },
    [observer],
  );

  const List = as;
  const Item = as === "ul" ? "li" : "div";
  // items away from the view skip their layout and paint, at the last height they had
  const itemStyle = { contentVisibility: "auto", containIntrinsicSize: `auto ${estimate}px` } as const;
  const start = virtual ? Math.min(range[0], ids.length) : 0;
  const end = virtual ? Math.min(Math.max(range[1], start), ids.length) : ids.length;

  // which items are real: those already real, then new ones from the view's top down, then up
  const real = new Set<string>();
  let waiting = false;
  if (!renderPlaceholder) {
    for (let i = start; i < end; i++) real.add(ids[i]);
  } else {
    let budget = REALIZED_PER_FRAME;
    const consider = (id: string) => {
      if (realized.current.has(id) || budget-- > 0) real.add(id);
      else waiting = true;
    };
    const top = virtual ? Math.max(start, Math.min(end, range[2])) : 0;
    for (let i = top; i < end; i++) consider(ids[i]);
    for (let i = top - 1; i >= start; i--) consider(ids[i]);
  }
  useLayoutEffect(() => {
    realized.current = real;
    if (!waiting) return;
    const frame = requestAnimationFrame(realizeMore);
    return () => cancelAnimationFrame(frame);
  });

  if (!virtual) {
    return (
      <List ref={listRef as never} className={className} aria-label={ariaLabel}>
        {ids.map((id) =>
          real.has(id) ? (
            <Item key={id} data-vid={id} style={itemStyle}>
              {renderItem(id)}
            </Item>
          ) : (
            <Item key={id} style={{ height: estimate }} aria-hidden>
              {renderPlaceholder?.(id)}
            </Item>
          ),
        )}
      </List>
    );
  }
  return (
    <List ref={listRef as never} className={className} aria-label={ariaLabel} data-virtual>
      <Item style={{ height: offsets[start] }} aria-hidden />
      {ids.slice(start, end).map((id) =>
        real.has(id) ? (
          <Item key={id} data-vid={id} ref={measure} style={itemStyle}>
            {renderItem(id)}
          </Item>
        ) : (
          <Item key={id} style={{ height: heights.current.get(id) ?? estimate }} aria-hidden>
            {renderPlaceholder?.(id)}
          </Item>
        ),
      )}
      <Item style={{ height: offsets[ids.length] - offsets[end] }} aria-hidden />
    </List>
  );
}
