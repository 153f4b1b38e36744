import { FeaturePlaceholder } from "@/pages/FeaturePlaceholder";
import { SectionTabs } from "@/components/PageFrame";
import type { FeaturePageProps } from "@/lib/feature/types";
import { mediaPages, type MediaPage as MediaPageId } from "@/shell/navigation";
import { uiText } from "@/i18n";

export function MediaPage({
  page,
  onNavigatePage,
  ...props
}: { page: MediaPageId; onNavigatePage(page: MediaPageId): void } & Partial<FeaturePageProps>) {
  return (
    <FeaturePlaceholder {...props} title={uiText("nav.media")}>
      <SectionTabs<MediaPageId>
        label={uiText("media.workflowAria")}
        value={page}
        onChange={onNavigatePage}
        tabs={mediaPages.map((p) => ({ value: p.page, label: uiText(p.textKey) }))}
      />
    </FeaturePlaceholder>
  );
}
