import { useId } from "react";
import { PageFrame, SectionTabPanel, SectionTabs } from "@/components/PageFrame";
import type { MirrorInstallation } from "@/lib/appData";
import type {
  AppSettings,
  DependencyPreference,
  DependencyStatus,
  LanguageChoice,
  MirrorDependency,
  SettingsDraft,
  ToolName,
} from "@/lib/types";
import { settingsPages, type SettingsPage } from "@/lib/navigation";
import { uiText } from "@/i18n";
import { AboutPage } from "./AboutPage";
import { DependenciesPage } from "./DependenciesPage";
import { GeneralPage } from "./GeneralPage";

export interface SettingsFrameProps {
  page: SettingsPage;
  onNavigatePage(page: SettingsPage): void;
  missingDependencies: number;
  settings: AppSettings;
  onSave(draft: SettingsDraft): Promise<AppSettings>;
  onSetLanguage(choice: LanguageChoice): Promise<unknown>;
  onSavePreference(preference: DependencyPreference): Promise<AppSettings>;
  dependencies: DependencyStatus[];
  loadingDependencies: boolean;
  onRefresh(): Promise<unknown>;
  mirrorDependencies: MirrorDependency[];
  loadingMirror: boolean;
  mirrorError: string | null;
  mirrorInstallation: MirrorInstallation | null;
  mirrorQueue: ToolName[];
  onMirrorInstall(tools: ToolName[]): Promise<void>;
}

/** The settings section: General, Dependencies and About under one tab strip. */
export function SettingsFrame(props: SettingsFrameProps) {
  const { page, onNavigatePage, missingDependencies, settings } = props;
  const panelId = useId();
  return (
    <PageFrame title={uiText("shell.settings")}>
      <SectionTabs<SettingsPage>
        label={uiText("settings.shell.sectionAria")}
        value={page}
        onChange={onNavigatePage}
        tabs={settingsPages.map((p) => ({ value: p.page, label: uiText(p.textKey) }))}
        counts={{ dependencies: missingDependencies }}
        panelId={panelId}
      />
      <SectionTabPanel panelId={panelId} value={page}>
        {page === "general" ? (
          <GeneralPage key="general" settings={settings} onSave={props.onSave} onSetLanguage={props.onSetLanguage} />
        ) : page === "dependencies" ? (
          <DependenciesPage
            settings={settings}
            onSave={props.onSavePreference}
            dependencies={props.dependencies}
            loading={props.loadingDependencies}
            onRefresh={props.onRefresh}
            mirrorDependencies={props.mirrorDependencies}
            loadingMirror={props.loadingMirror}
            mirrorError={props.mirrorError}
            mirrorInstallation={props.mirrorInstallation}
            mirrorQueue={props.mirrorQueue}
            onMirrorInstall={props.onMirrorInstall}
          />
        ) : (
          <AboutPage />
        )}
      </SectionTabPanel>
    </PageFrame>
  );
}
