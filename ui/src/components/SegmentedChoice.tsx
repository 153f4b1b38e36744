import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "@/lib/cn";

export interface SegmentedOption<T extends string> {
  value: T;
  label: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
}

export interface SegmentedChoiceProps<T extends string> {
  options: readonly SegmentedOption<T>[];
  value: T | null | undefined;
  onChange(value: T): void;
  disabled?: boolean;
  "aria-label"?: string;
  className?: string;
  size?: "sm" | "md";
}

/** The option that stands for the choice: the chosen one when enabled, else the first enabled. */
export function focusIndex<T extends string>(
  options: readonly SegmentedOption<T>[],
  value: T | null | undefined,
): number {
  const chosen = options.findIndex((o) => o.value === value && !o.disabled);
  return chosen >= 0 ? chosen : options.findIndex((o) => !o.disabled);
}

/** The next enabled option in a direction, wrapping around. */
export function stepIndex<T extends string>(
  options: readonly SegmentedOption<T>[],
  from: number,
  step: 1 | -1,
): number {
  const n = options.length;
  for (let i = 1; i <= n; i++) {
    const j = (((from + step * i) % n) + n) % n;
    if (!options[j].disabled) return j;
  }
  return from;
}

export function SegmentedChoice<T extends string>({
  options,
  value,
  onChange,
  disabled = false,
  className,
  size = "md",
  ...aria
}: SegmentedChoiceProps<T>) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const current = focusIndex(options, value);
  const selected = options.findIndex((o) => o.value === value && !o.disabled);

  const choose = (index: number) => {
    if (disabled || index < 0 || options[index].disabled) return;
    if (options[index].value !== value) onChange(options[index].value);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (disabled) return;
    let step: 1 | -1 | 0 = 0;
    if (e.key === "ArrowRight" || e.key === "ArrowDown") step = 1;
    if (e.key === "ArrowLeft" || e.key === "ArrowUp") step = -1;
    if (!step) return;
    e.preventDefault();
    const next = stepIndex(options, current, step);
    choose(next);
    refs.current[next]?.focus();
  };

  return (
    <div
      role="radiogroup"
      aria-label={aria["aria-label"]}
      aria-disabled={disabled || undefined}
      onKeyDown={onKeyDown}
      className={cn(
        "inline-flex items-center gap-0.5 rounded-lg bg-secondary p-0.5",
        disabled && "opacity-60",
        className,
      )}
    >
      {options.map((option, index) => {
        const isSelected = index === selected;
        return (
          <button
            key={option.value}
            ref={(el) => {
              refs.current[index] = el;
            }}
            type="button"
            role="radio"
            aria-checked={isSelected}
            tabIndex={index === current ? 0 : -1}
            disabled={disabled || option.disabled}
            onClick={() => choose(index)}
            className={cn(
              "inline-flex items-center justify-center gap-1.5 rounded-md font-medium outline-none transition-colors",
              "focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed",
              size === "sm" ? "h-7 px-2.5 text-xs" : "h-8 px-3.5 text-[13px]",
              isSelected
                ? "bg-card text-foreground shadow-sm ring-1 ring-border"
                : "text-muted-foreground hover:text-foreground",
              option.disabled && "opacity-50",
            )}
          >
            {option.icon}
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
