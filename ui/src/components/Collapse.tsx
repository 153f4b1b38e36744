import { useEffect, useState, type ReactNode } from "react";
import { cn } from "@/lib/cn";

/**
 * Folds its content away by animating its height. Folded content is unmounted once the fold has
 * finished, and is inert while folding (hidden from assistive technology, no focus).
 */
export function Collapse({
  open,
  duration = 200,
  children,
  className,
  id,
}: {
  open: boolean;
  duration?: number;
  children: ReactNode;
  className?: string;
  id?: string;
}) {
  const [mounted, setMounted] = useState(open);
  const [expanded, setExpanded] = useState(open);
  useEffect(() => {
    if (open) {
      setMounted(true);
      // one frame at zero height first, so that the opening animates
      const frame = requestAnimationFrame(() => setExpanded(true));
      return () => cancelAnimationFrame(frame);
    }
    setExpanded(false);
    const timer = setTimeout(() => setMounted(false), duration);
    return () => clearTimeout(timer);
  }, [open, duration]);
  return (
    <div
      id={id}
      className={cn("grid transition-[grid-template-rows] ease-out motion-reduce:transition-none", className)}
      style={{ gridTemplateRows: expanded ? "1fr" : "0fr", transitionDuration: `${duration}ms` }}
      inert={!open}
      aria-hidden={!open || undefined}
      data-open={open}
    >
      <div className="min-h-0 overflow-hidden">{mounted ? children : null}</div>
    </div>
  );
}
