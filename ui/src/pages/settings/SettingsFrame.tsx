import { useState } from "react";
import { PageFrame, SectionTabs } from "@/components/PageFrame";
import { SegmentedChoice } from "@/components/SegmentedChoice";
import { notifications } from "@/lib/notifications";
import { useColorScheme, type ColorScheme } from "@/lib/theme";
import type { AppSettings, LanguageChoice } from "@/lib/types";
import { settingsPages, type SettingsPage } from "@/shell/navigation";
import { cn } from "@/lib/cn";
import { AboutPage } from "./AboutPage";
import { uiText } from "@/i18n";

export interface SettingsFrameProps {
  page: SettingsPage;
  onNavigatePage(page: SettingsPage): void;
  missingDependencies: number;
  settings: AppSettings;
  onSetLanguage(choice: LanguageChoice): Promise<unknown>;
}

function FieldBlock({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6 py-4">
      <div className="text-[14px] font-medium">{title}</div>
      {children}
    </div>
  );
}

function GeneralPage({ settings, onSetLanguage }: Pick<SettingsFrameProps, "settings" | "onSetLanguage">) {
  const { colorScheme, setColorScheme } = useColorScheme();
  const [language, setLanguage] = useState<LanguageChoice>(settings.language ?? "auto");
  const [saving, setSaving] = useState(false);
  const chooseLanguage = (choice: LanguageChoice) => {
    if (saving || choice === language) return;
    const previous = language;
    setLanguage(choice);
    setSaving(true);
    onSetLanguage(choice)
      .catch((error) => {
        setLanguage(previous);
        notifications.show({ color: "red", message: uiText("settings.saveFailed", { error: String(error) }) });
      })
      .finally(() => setSaving(false));
  };
  return (
    <div className="divide-y divide-border rounded-xl bg-background/50 px-5 ring-1 ring-border">
      <FieldBlock title={uiText("settings.general.themeTitle")}>
        <SegmentedChoice<ColorScheme>
          aria-label={uiText("settings.general.themeTitle")}
          value={colorScheme}
          onChange={setColorScheme}
          options={[
            { value: "light", label: uiText("settings.general.themeLight") },
            { value: "dark", label: uiText("settings.general.themeDark") },
            { value: "auto", label: uiText("settings.general.themeAuto") },
          ]}
        />
      </FieldBlock>
      <FieldBlock title={uiText("settings.general.languageTitle")}>
        <SegmentedChoice<LanguageChoice>
          aria-label={uiText("settings.general.languageTitle")}
          value={language}
          disabled={saving}
          onChange={chooseLanguage}
          options={[
            { value: "zh", label: "简体中文" },
            { value: "en", label: "English" },
            { value: "auto", label: uiText("settings.general.languageAuto") },
          ]}
        />
      </FieldBlock>
    </div>
  );
}

export function SettingsFrame({ page, onNavigatePage, missingDependencies, settings, onSetLanguage }: SettingsFrameProps) {
  return (
    <PageFrame title={uiText("shell.settings")}>
      <SectionTabs<SettingsPage>
        label={uiText("settings.shell.sectionAria")}
        value={page}
        onChange={onNavigatePage}
        tabs={settingsPages.map((p) => ({ value: p.page, label: uiText(p.textKey) }))}
        badges={{
          dependencies:
            missingDependencies > 0 ? (
              <span className={cn("text-[12px] font-semibold", page === "dependencies" ? "text-foreground" : "text-warning")}>
                {missingDependencies}
              </span>
            ) : undefined,
        }}
      />
      {page === "general" ? (
        <GeneralPage key="general" settings={settings} onSetLanguage={onSetLanguage} />
      ) : page === "about" ? (
        <AboutPage />
      ) : (
        <div className="min-h-[320px] flex-1 rounded-xl border border-dashed border-border bg-background/40" />
      )}
    </PageFrame>
  );
}
