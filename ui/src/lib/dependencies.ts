// Which tools are not ready: one rule for the sidebar badge, the start-up notice, the
// dependencies page and the feature pages, so that their counts and names agree.
import type { DependencyStatus } from "@/lib/types";

/** The required tools that are not available, in status order. */
export function missingRequired(dependencies: readonly DependencyStatus[]): DependencyStatus[] {
  return dependencies.filter((d) => d.required && !d.available);
}
