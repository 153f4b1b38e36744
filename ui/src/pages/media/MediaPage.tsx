import { FeaturePlaceholder } from "@/pages/FeaturePlaceholder";
import { SectionTabs } from "@/components/PageFrame";
import { mediaPages, type MediaPage as MediaPageId } from "@/shell/navigation";
import { uiText } from "@/i18n";

export function MediaPage({ page, onNavigatePage }: { page: MediaPageId; onNavigatePage(page: MediaPageId): void }) {
  return (
    <FeaturePlaceholder title={uiText("nav.media")}>
      <SectionTabs<MediaPageId>
        label={uiText("media.workflowAria")}
        value={page}
        onChange={onNavigatePage}
        tabs={mediaPages.map((p) => ({ value: p.page, label: uiText(p.textKey) }))}
      />
    </FeaturePlaceholder>
  );
}
