import { useMemo, useRef, useState, type ReactNode } from "react";
import { ArrowCounterClockwiseIcon, FileArrowUpIcon, FolderOpenIcon, PlusIcon, TrashIcon } from "@phosphor-icons/react";
import { Button } from "@/components/Button";
import { IconButton } from "@/components/IconButton";
import { SegmentedChoice } from "@/components/SegmentedChoice";
import { TextInput } from "@/components/TextInput";
import { Tooltip } from "@/components/Tooltip";
import { notifications } from "@/lib/notifications";
import { dialog } from "@/lib/shell";
import { useColorScheme, type ColorScheme } from "@/lib/theme";
import type { AppSettings, LanguageChoice, SettingsDraft } from "@/lib/types";
import { uiText } from "@/i18n";
import { fieldsFromSettings, hasIncompleteCookieRow, isDraftDirty, settingsDraft } from "./model";

export interface GeneralPageProps {
  settings: AppSettings;
  onSave(draft: SettingsDraft): Promise<AppSettings>;
  onSetLanguage(choice: LanguageChoice): Promise<unknown>;
}

interface CookieRow {
  id: number;
  alias: string;
  path: string;
}

function Field({
  title,
  description,
  children,
  wide = false,
}: {
  title: string;
  description?: string;
  children: ReactNode;
  wide?: boolean;
}) {
  return (
    <div
      className={wide ? "flex flex-col gap-3 py-4" : "flex flex-wrap items-center justify-between gap-x-6 gap-y-3 py-4"}
    >
      <div className="min-w-0">
        <div className="text-[14px] font-medium">{title}</div>
        {description && <div className="mt-0.5 text-[12.5px] text-muted-foreground">{description}</div>}
      </div>
      {children}
    </div>
  );
}

/** Theme, language, default export folder, proxy and saved cookie files. */
export function GeneralPage({ settings, onSave, onSetLanguage }: GeneralPageProps) {
  const { colorScheme, setColorScheme } = useColorScheme();
  const [language, setLanguage] = useState<LanguageChoice>(settings.language ?? "auto");
  const [switchingLanguage, setSwitchingLanguage] = useState(false);
  const [initial] = useState(() => fieldsFromSettings(settings));
  const nextRowId = useRef(0);
  const [outputDirectory, setOutputDirectory] = useState(initial.outputDirectory);
  const [proxy, setProxy] = useState(initial.proxy);
  const [rows, setRows] = useState<CookieRow[]>(() =>
    initial.cookieRows.map((r) => ({ id: nextRowId.current++, ...r })),
  );
  const [saving, setSaving] = useState(false);

  const draft = useMemo(
    () => settingsDraft({ outputDirectory, proxy, cookieRows: rows }),
    [outputDirectory, proxy, rows],
  );
  const dirty = isDraftDirty(draft, settings);
  const savedFolder = settings.defaultOutputDirectory ?? "";

  const chooseLanguage = (choice: LanguageChoice) => {
    if (switchingLanguage || choice === language) return;
    const previous = language;
    setLanguage(choice);
    setSwitchingLanguage(true);
    onSetLanguage(choice)
      .catch((error) => {
        setLanguage(previous);
        notifications.show({ color: "red", message: uiText("settings.saveFailed", { error: String(error) }) });
      })
      .finally(() => setSwitchingLanguage(false));
  };

  const browseFolder = async () => {
    try {
      const folder = await dialog.open({ directory: true });
      if (typeof folder === "string" && folder !== "") setOutputDirectory(folder);
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    }
  };

  const updateRow = (id: number, patch: Partial<CookieRow>) =>
    setRows((list) => list.map((r) => (r.id === id ? { ...r, ...patch } : r)));

  const browseCookie = async (id: number) => {
    try {
      const file = await dialog.open({ multiple: false, directory: false });
      if (typeof file === "string" && file !== "") updateRow(id, { path: file });
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    }
  };

  const save = async () => {
    if (!dirty || saving) return;
    if (hasIncompleteCookieRow(draft)) {
      notifications.show({ color: "yellow", message: uiText("settings.general.cookieFilesIncomplete") });
      return;
    }
    setSaving(true);
    try {
      await onSave(draft);
      notifications.show({ color: "teal", message: uiText("settings.saved") });
    } catch (error) {
      notifications.show({ color: "red", message: uiText("settings.saveFailed", { error: String(error) }) });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex flex-1 flex-col" data-settings-page="general">
      <div className="flex-1 divide-y divide-border rounded-xl bg-background/50 px-5 ring-1 ring-border">
        <Field title={uiText("settings.general.themeTitle")}>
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
        </Field>
        <Field title={uiText("settings.general.languageTitle")}>
          <SegmentedChoice<LanguageChoice>
            aria-label={uiText("settings.general.languageTitle")}
            value={language}
            disabled={switchingLanguage}
            onChange={chooseLanguage}
            options={[
              { value: "zh", label: "简体中文" },
              { value: "en", label: "English" },
              { value: "auto", label: uiText("settings.general.languageAuto") },
            ]}
          />
        </Field>
        <Field
          title={uiText("settings.general.outputDirectoryTitle")}
          description={uiText("settings.general.outputDirectoryHint")}
          wide
        >
          <div className="flex items-center gap-2">
            <TextInput
              aria-label={uiText("settings.general.outputDirectoryTitle")}
              value={outputDirectory}
              placeholder={uiText("settings.general.outputDirectoryPlaceholder")}
              onChange={(e) => setOutputDirectory(e.target.value)}
              className="min-w-0 flex-1"
            />
            <Tooltip label={uiText("common.restoreDefault")}>
              <span className="inline-flex">
                <IconButton
                  label={uiText("common.restoreDefault")}
                  disabled={outputDirectory === savedFolder}
                  onClick={() => setOutputDirectory(savedFolder)}
                  icon={<ArrowCounterClockwiseIcon size={16} />}
                />
              </span>
            </Tooltip>
            <Tooltip label={uiText("settings.general.selectOutputDirectory")}>
              <IconButton
                label={uiText("settings.general.selectOutputDirectory")}
                onClick={browseFolder}
                icon={<FolderOpenIcon size={16} />}
              />
            </Tooltip>
          </div>
        </Field>
        <Field title={uiText("settings.general.proxyTitle")} description={uiText("settings.general.proxyHint")} wide>
          <TextInput
            aria-label={uiText("settings.general.proxyTitle")}
            value={proxy}
            placeholder="http://127.0.0.1:7890"
            spellCheck={false}
            onChange={(e) => setProxy(e.target.value)}
          />
        </Field>
        <Field
          title={uiText("settings.general.cookieFilesTitle")}
          description={uiText("settings.general.cookieFilesHint")}
          wide
        >
          <div className="flex flex-col gap-2" data-cookie-rows>
            {rows.map((row) => (
              <div key={row.id} className="flex items-center gap-2" data-cookie-row>
                <TextInput
                  aria-label={uiText("settings.general.cookieFilesAlias")}
                  placeholder={uiText("settings.general.cookieFilesAlias")}
                  value={row.alias}
                  onChange={(e) => updateRow(row.id, { alias: e.target.value })}
                  className="w-44 shrink-0"
                />
                <TextInput
                  aria-label={uiText("settings.general.cookieFilesPath")}
                  placeholder={uiText("settings.general.cookieFilesPath")}
                  value={row.path}
                  onChange={(e) => updateRow(row.id, { path: e.target.value })}
                  className="min-w-0 flex-1"
                />
                <Tooltip label={uiText("common.selectCookieFile")}>
                  <IconButton
                    label={uiText("common.selectCookieFile")}
                    onClick={() => browseCookie(row.id)}
                    icon={<FileArrowUpIcon size={16} />}
                  />
                </Tooltip>
                <Tooltip label={uiText("settings.general.cookieFilesRemove")}>
                  <IconButton
                    label={uiText("settings.general.cookieFilesRemove")}
                    variant="ghost"
                    onClick={() => setRows((list) => list.filter((r) => r.id !== row.id))}
                    icon={<TrashIcon size={16} />}
                  />
                </Tooltip>
              </div>
            ))}
            <div>
              <Button
                variant="outline"
                size="sm"
                onClick={() => setRows((list) => [...list, { id: nextRowId.current++, alias: "", path: "" }])}
              >
                <PlusIcon size={14} aria-hidden />
                {uiText("settings.general.cookieFilesAdd")}
              </Button>
            </div>
          </div>
        </Field>
      </div>
      {(dirty || saving) && (
        <div className="sticky bottom-0 z-10 -mx-8 -mb-6 mt-4 flex justify-end border-t border-border bg-card px-8 py-3">
          <Button onClick={save} loading={saving} data-save-settings>
            {uiText("settings.general.save")}
          </Button>
        </div>
      )}
    </div>
  );
}
