import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "@/lib/cn";

/** The common frame of a page in the work area: a heading row and the page's content. */
export function PageFrame({
  title,
  actions,
  children,
  className,
}: {
  title: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={cn("flex min-h-full flex-col gap-5 px-8 py-6", className)}>
      <header className="flex min-h-9 items-center justify-between gap-4">
        {/* takes the focus when the start-up tips close (not a Tab stop) */}
        <h1 tabIndex={-1} className="text-[22px] font-semibold tracking-tight outline-none">
          {title}
        </h1>
        {actions && <div className="flex items-center gap-2">{actions}</div>}
      </header>
      {children}
    </div>
  );
}

/** The element id of a section tab, from the id of the panel it controls. */
export function sectionTabId(panelId: string, value: string): string {
  return `${panelId}-tab-${value}`;
}

/**
 * Equal-width tab buttons in one bordered bar, the selected one filled with the primary colour; a
 * count above zero follows its tab's label. The bar is one Tab stop (the selected tab); the arrow
 * keys, Home and End move between the tabs, and Enter or Space chooses one: switching a section
 * can discard its draft, so moving alone does not switch.
 */
export function SectionTabs<T extends string>({
  tabs,
  value,
  onChange,
  label,
  counts,
  panelId,
}: {
  tabs: readonly { value: T; label: string }[];
  value: T;
  onChange(value: T): void;
  label: string;
  counts?: Partial<Record<T, number>>;
  /** The id of the `SectionTabPanel` that shows the chosen section. */
  panelId: string;
}) {
  const buttons = useRef(new Map<T, HTMLButtonElement>());
  const stop = tabs.some((tab) => tab.value === value) ? value : tabs[0]?.value;
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const last = tabs.length - 1;
    const moves: Record<string, number> = {
      ArrowRight: index === last ? 0 : index + 1,
      ArrowLeft: index === 0 ? last : index - 1,
      Home: 0,
      End: last,
    };
    const next = moves[event.key];
    if (next === undefined) return;
    event.preventDefault();
    buttons.current.get(tabs[next].value)?.focus();
  };
  return (
    <div
      role="tablist"
      aria-label={label}
      className="flex w-full items-stretch gap-1 overflow-x-auto rounded-lg border border-border bg-secondary/60 p-1"
    >
      {tabs.map((tab, index) => {
        const selected = tab.value === value;
        const count = counts?.[tab.value] ?? 0;
        return (
          <button
            key={tab.value}
            ref={(element) => {
              if (element) buttons.current.set(tab.value, element);
              else buttons.current.delete(tab.value);
            }}
            type="button"
            role="tab"
            id={sectionTabId(panelId, tab.value)}
            aria-selected={selected}
            aria-controls={panelId}
            tabIndex={tab.value === stop ? 0 : -1}
            data-tab={tab.value}
            onClick={() => onChange(tab.value)}
            onKeyDown={(event) => onKeyDown(event, index)}
            className={cn(
              "inline-flex min-h-8 min-w-min flex-1 basis-0 items-center justify-center gap-1.5 rounded-md px-2 py-1 text-[13px] font-medium leading-tight outline-none transition-colors",
              // the gap in the card colour keeps the ring apart from the selected tab's fill
              "focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-card",
              selected
                ? "bg-primary text-primary-foreground shadow-sm"
                : "text-muted-foreground hover:bg-card hover:text-foreground",
            )}
          >
            {/* a label wider than its tab takes a second line between words; a tab is never narrower
                than its longest word (the list scrolls instead) */}
            <span className="text-center [overflow-wrap:normal] [text-wrap:balance]">{tab.label}</span>
            {count > 0 && (
              <span
                data-tab-count
                className={cn(
                  "text-[12px] font-semibold tabular-nums",
                  selected ? "text-primary-foreground" : "text-warning",
                )}
              >
                {count}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

/** The panel that shows the section chosen in a `SectionTabs` bar. */
export function SectionTabPanel({
  panelId,
  value,
  children,
  className,
}: {
  panelId: string;
  value: string;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div
      role="tabpanel"
      id={panelId}
      aria-labelledby={sectionTabId(panelId, value)}
      className={cn("flex flex-col gap-5", className)}
    >
      {children}
    </div>
  );
}
