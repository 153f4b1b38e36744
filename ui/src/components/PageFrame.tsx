import type { ReactNode } from "react";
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
        <h1 className="text-[22px] font-semibold tracking-tight">{title}</h1>
        {actions && <div className="flex items-center gap-2">{actions}</div>}
      </header>
      {children}
    </div>
  );
}

export function SectionTabs<T extends string>({
  tabs,
  value,
  onChange,
  label,
  badges,
}: {
  tabs: readonly { value: T; label: string }[];
  value: T;
  onChange(value: T): void;
  label: string;
  badges?: Partial<Record<T, ReactNode>>;
}) {
  return (
    <div role="tablist" aria-label={label} className="inline-flex w-fit items-center gap-0.5 rounded-lg bg-secondary p-0.5">
      {tabs.map((tab) => {
        const selected = tab.value === value;
        return (
          <button
            key={tab.value}
            type="button"
            role="tab"
            aria-selected={selected}
            data-tab={tab.value}
            onClick={() => onChange(tab.value)}
            className={cn(
              "inline-flex h-8 items-center gap-1.5 rounded-md px-3.5 text-[13px] font-medium outline-none transition-colors focus-visible:ring-2 focus-visible:ring-ring",
              selected ? "bg-card text-foreground shadow-sm ring-1 ring-border" : "text-muted-foreground hover:text-foreground",
            )}
          >
            {tab.label}
            {badges?.[tab.value]}
          </button>
        );
      })}
    </div>
  );
}
