import type { ReactNode } from "react";
import { MissingToolsBadge, PageActionBar } from "@/components/FormControls";
import { PageFrame } from "@/components/PageFrame";
import type { FeaturePageProps } from "@/lib/feature/types";

/** The frame of a feature page whose form is not here yet; it shows the task it was handed. */
export function FeaturePlaceholder({
  title,
  children,
  active,
  seed,
  dependencyLabels,
  onOpenDependencies,
}: { title: string; children?: ReactNode } & Partial<FeaturePageProps>) {
  return (
    <PageFrame title={title}>
      {active !== undefined && dependencyLabels && dependencyLabels.length > 0 && (
        <PageActionBar active={active}>
          <MissingToolsBadge labels={dependencyLabels} onOpen={onOpenDependencies} />
        </PageActionBar>
      )}
      {children}
      <div
        className="flex min-h-[320px] flex-1 flex-col gap-1 rounded-xl border border-dashed border-border bg-background/40 p-5 text-[13px] text-muted-foreground"
        data-seed-task={seed?.task.id}
        data-seed-purpose={seed?.purpose}
      >
        {seed && (
          <>
            <span className="font-medium text-foreground" data-selectable>
              {seed.task.title}
            </span>
            <span className="font-mono text-[12px]">{seed.task.intent.type}</span>
          </>
        )}
      </div>
    </PageFrame>
  );
}
