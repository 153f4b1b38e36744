import { cn } from "@/lib/cn";

export type ProgressColor = "primary" | "success" | "warning" | "destructive" | "muted";

const barColors: Record<ProgressColor, string> = {
  primary: "bg-primary",
  success: "bg-success",
  warning: "bg-warning",
  destructive: "bg-destructive",
  muted: "bg-muted-foreground/50",
};

export function clampPercent(value: unknown): number {
  const n = typeof value === "number" ? value : Number.NaN;
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

let keyframesAdded = false;

/** The indeterminate animation is added to the page by the first bar that needs it. */
function ensureIndeterminateStyle(): void {
  if (keyframesAdded || typeof document === "undefined") return;
  keyframesAdded = true;
  const style = document.createElement("style");
  style.textContent =
    "@keyframes tsy-progress-indeterminate{from{transform:translateX(-100%)}to{transform:translateX(300%)}}" +
    ".tsy-progress-indeterminate-bar{animation:tsy-progress-indeterminate 1.4s ease-in-out infinite}" +
    "@media (prefers-reduced-motion: reduce){.tsy-progress-indeterminate-bar{animation:none}}";
  document.head.appendChild(style);
}

export interface ProgressBarProps {
  value?: number | null;
  indeterminate?: boolean;
  color?: ProgressColor;
  className?: string;
  "aria-label"?: string;
}

export function ProgressBar({ value, indeterminate = false, color = "primary", className, ...aria }: ProgressBarProps) {
  if (indeterminate) ensureIndeterminateStyle();
  const percent = clampPercent(value);
  return (
    <div
      role="progressbar"
      aria-label={aria["aria-label"]}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : percent}
      className={cn("relative h-1.5 w-full overflow-hidden rounded-full bg-secondary", className)}
    >
      {indeterminate ? (
        <div
          className={cn(
            "tsy-progress-indeterminate-bar absolute inset-y-0 left-0 w-1/3 rounded-full",
            barColors[color],
          )}
        />
      ) : (
        // moved rather than sized, so that a new value is animated without layout or paint
        <div
          className={cn("h-full w-full rounded-full transition-transform duration-300", barColors[color])}
          style={{ transform: `translateX(${percent - 100}%)` }}
        />
      )}
    </div>
  );
}
