import type { ReactNode } from "react";
import { PageFrame } from "@/components/PageFrame";

/** The frame of a feature page whose form is not here yet. */
export function FeaturePlaceholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <PageFrame title={title}>
      {children}
      <div className="min-h-[320px] flex-1 rounded-xl border border-dashed border-border bg-background/40" />
    </PageFrame>
  );
}
