import { memo, useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import * as RadixSwitch from "@radix-ui/react-switch";
import {
  CircleNotchIcon,
  MagnifyingGlassIcon,
  MusicNotesIcon,
  StopIcon,
  WarningCircleIcon,
} from "@phosphor-icons/react";
import { Button } from "@/components/Button";
import { BLOCKED_SUBMIT_CLASS, BlockedSign } from "@/components/SubmitButton";
import { AdvancedCommandSection } from "@/components/AdvancedCommandSection";
import { CommandPreviewText } from "@/components/CommandPanel";
import { CookieFileSelect } from "@/components/CookieFileSelect";
import { ToggleChip } from "@/components/Controls";
import {
  FieldRow,
  MissingToolsBadge,
  OutputDirectoryInput,
  PageActionBar,
  SectionCard,
} from "@/components/FormControls";
import { NumberField } from "@/components/NumberField";
import { PageFrame, SectionTabPanel, SectionTabs } from "@/components/PageFrame";
import { TextArea, TextInput } from "@/components/TextInput";
import { Tooltip } from "@/components/Tooltip";
import { defaultDownloadFolder } from "@/lib/feature/forms";
import type { SettingsFeaturePageProps } from "@/lib/feature/types";
import { useFeatureForm } from "@/lib/feature/useFeatureForm";
import { musicOutputPlaceholder, outputDirectoryHint } from "@/lib/outputFolder";
import { failureText, useMusicSearchStore } from "./musicSearchStore";
import { notifications } from "@/lib/notifications";
import { dialog } from "@/lib/shell";
import type { DependencyStatus } from "@/lib/types";
import { currentLanguage, uiText } from "@/i18n";
import { maskProxy } from "@/lib/maskProxy";
import { musicdlDownload, musicdlPlaylist, musicdlPreview, type JsonObject } from "./commands";
import {
  buildMusicCli,
  buildPlaylistRequest,
  buildSearchRequest,
  initialMusicState,
  saveDenoise,
  saveMusicForm,
  type MusicForm,
  type MusicMode,
} from "./form";
import { MusicResultsPanel } from "./MusicResultsPanel";
import { defaultMusicSources, musicSourceGroups } from "./sources";

export const MUSIC_PREVIEW_DELAY_MS = 180;
const PLAYLIST_PLACEHOLDER = "https://music.163.com/#/playlist?id=...";
const PROXY_PLACEHOLDER = "http://127.0.0.1:7890";

export interface MusicPageProps extends SettingsFeaturePageProps {
  dependency: DependencyStatus | null;
  pythonDependency: DependencyStatus | null;
}

function firstPath(answer: string | string[] | null): string | null {
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer;
}

export function MusicPage({
  active,
  seed,
  onRetain,
  onSubmitted,
  dependencyLabels,
  onOpenDependencies,
  globalProxy,
  cookieFiles,
  onAddCookieFile,
  dependency,
  pythonDependency,
  defaultOutputDirectory,
}: MusicPageProps) {
  const [initial] = useState(() => initialMusicState(seed));
  const [denoise, setDenoise] = useState(initial.denoise);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [sourcesOpen, setSourcesOpen] = useState(true);
  const [resultsOpen, setResultsOpen] = useState(false);
  const [localError, setLocalError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [selection, setSelection] = useState<number[]>([]);
  const toolsReady = !!dependency?.available && !!pythonDependency?.available;

  // The page has no expert mode: its preview is musicdl's command line, and its submissions are
  // the search and the playlist below.
  const {
    form,
    change: edit,
    command,
  } = useFeatureForm<MusicForm>({
    active,
    onRetain,
    onSubmitted,
    initial: { form: initial.form, expertText: null },
    store: saveMusicForm,
    preview: async (f) => {
      const display = await musicdlPreview(buildMusicCli(f).request!);
      return { display, argv: [], argvRedacted: [] };
    },
    previewDisabled: (f) => !toolsReady || !buildMusicCli(f).request,
    previewDelayMs: MUSIC_PREVIEW_DELAY_MS,
    describePreviewError: failureText,
  });
  const revision = command.draftRevisionRef;

  const phase = useMusicSearchStore((s) => s.phase);
  const response = useMusicSearchStore((s) => s.response);
  const queuedIndices = useMusicSearchStore((s) => s.queuedIndices);
  const storeError = useMusicSearchStore((s) => s.error);

  const retain = useRef(onRetain);
  retain.current = onRetain;
  const submitted = useRef(onSubmitted);
  submitted.current = onSubmitted;

  useEffect(() => saveDenoise(denoise), [denoise]);

  const cli = useMemo(() => buildMusicCli(form), [form]);

  const searching = phase === "searching" || phase === "canceling";
  const inputMissing = form.mode === "search" ? form.keyword.trim() === "" : form.playlistUrl.trim() === "";
  const phaseBlocks = phase !== "idle" && phase !== "ready";
  const runDisabled = submitting || phaseBlocks || form.sources.length === 0 || !!cli.error || inputMissing;
  let runReason: string | null = null;
  if (runDisabled && !submitting) {
    if (form.sources.length === 0) runReason = uiText("music.run.needSource");
    else if (cli.error) runReason = cli.error;
    else if (inputMissing) runReason = uiText("music.run.needInput");
  }
  const runBusy = form.mode === "search" ? phase === "starting" : submitting;

  const run = async () => {
    if (cli.error !== undefined) {
      setLocalError(cli.error);
      return;
    }
    setLocalError(null);
    const startedAt = revision.current;
    retain.current();
    if (form.mode === "playlist") {
      setSubmitting(true);
      try {
        await musicdlPlaylist(buildPlaylistRequest(form, cli.request, denoise), form as unknown as JsonObject);
        notifications.show({ color: "green", message: uiText("music.playlistQueued") });
        if (revision.current === startedAt && useMusicSearchStore.getState().phase === "idle") submitted.current();
      } catch (error) {
        setLocalError(failureText(error));
      } finally {
        setSubmitting(false);
      }
      return;
    }
    setResultsOpen(true);
    try {
      await useMusicSearchStore.getState().startSearch(buildSearchRequest(form, cli.request));
      setSelection([]);
    } catch {
      // the store holds the error
    }
  };

  const stop = async () => {
    const startedAt = revision.current;
    try {
      await useMusicSearchStore.getState().cancelSearch();
      if (revision.current === startedAt) submitted.current();
    } catch (error) {
      notifications.show({ color: "red", message: failureText(error) });
    }
  };

  const clearResults = async () => {
    const startedAt = revision.current;
    try {
      await useMusicSearchStore.getState().releaseSession();
      setSelection([]);
      if (revision.current === startedAt) submitted.current();
    } catch (error) {
      notifications.show({ color: "red", message: failureText(error) });
    }
  };

  const download = async () => {
    if (!response) return;
    const sessionId = response.sessionId;
    const indices = [...selection];
    retain.current();
    setSubmitting(true);
    setLocalError(null);
    try {
      await musicdlDownload(sessionId, indices, denoise, form as unknown as JsonObject);
      if (useMusicSearchStore.getState().markQueued(sessionId, indices)) {
        const done = new Set(indices);
        setSelection((current) => current.filter((i) => !done.has(i)));
        notifications.show({ color: "green", message: uiText("music.downloadQueued") });
      }
    } catch (error) {
      setLocalError(failureText(error));
    } finally {
      setSubmitting(false);
    }
  };

  const browseFolder = async () => {
    const answer = await dialog.open({ directory: true }).catch(() => null);
    const folder = firstPath(answer);
    if (folder) edit({ outputDirectory: folder });
  };
  const browseCookie = async () => {
    const answer = await dialog.open({ multiple: false, directory: false }).catch(() => null);
    const file = firstPath(answer);
    if (file) edit({ cookiesFile: file });
  };
  const resolveDefault = () =>
    defaultOutputDirectory ? Promise.resolve(defaultOutputDirectory) : defaultDownloadFolder();

  const toggleSource = (className: string) => {
    const selected = form.sources.includes(className);
    edit({ sources: selected ? form.sources.filter((s) => s !== className) : [...form.sources, className] });
  };

  const toggleRef = useRef(toggleSource);
  toggleRef.current = toggleSource;
  const onToggleSource = useCallback((className: string) => toggleRef.current(className), []);

  const numberEdit = (field: "searchSize" | "threadCount") => (value: number | null) => {
    const next = value === null ? 5 : value;
    if (next !== form[field]) edit({ [field]: next });
  };

  const errorText = localError ?? storeError ?? cli.error ?? null;
  const advancedShown = advancedOpen || !!cli.error;
  const status =
    phase === "starting"
      ? uiText("music.preview.starting")
      : phase === "canceling"
        ? uiText("music.preview.canceling")
        : phase === "searching"
          ? uiText("music.preview.searching", { count: form.sources.length })
          : null;
  const ids = {
    keyword: useId(),
    folder: useId(),
    size: useId(),
    proxy: useId(),
    cookie: useId(),
    threads: useId(),
    mode: useId(),
  };

  return (
    <PageFrame title={uiText("nav.music")}>
      <PageActionBar active={active}>
        <MissingToolsBadge labels={dependencyLabels} onOpen={onOpenDependencies} />
        <AutoRefineSwitch checked={denoise} onCheckedChange={setDenoise} />
        {searching ? (
          <StopButton canceling={phase === "canceling"} onClick={stop} />
        ) : (
          <Tooltip label={runReason} disabled={!runReason}>
            <Button
              onClick={run}
              disabled={runDisabled}
              focusableWhenDisabled={!!runReason}
              loading={runBusy}
              data-music-run
              data-blocked={(runDisabled && !runBusy) || undefined}
              className={runDisabled && !runBusy ? BLOCKED_SUBMIT_CLASS : undefined}
            >
              {!runBusy &&
                (runDisabled ? (
                  <BlockedSign />
                ) : form.mode === "search" ? (
                  <MagnifyingGlassIcon size={16} aria-hidden />
                ) : (
                  <MusicNotesIcon size={16} aria-hidden />
                ))}
              {uiText(form.mode === "search" ? "music.run.search" : "music.mode.playlist")}
            </Button>
          </Tooltip>
        )}
      </PageActionBar>

      <SectionTabs<MusicMode>
        label={uiText("music.mode.aria")}
        value={form.mode}
        onChange={(mode) => mode !== form.mode && edit({ mode })}
        tabs={[
          { value: "search", label: uiText("music.mode.search") },
          { value: "playlist", label: uiText("music.mode.playlist") },
        ]}
        panelId={ids.mode}
      />

      <SectionTabPanel panelId={ids.mode} value={form.mode}>
        <SectionCard>
          <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
            {form.mode === "search" ? (
              <FieldRow label={uiText("music.keyword.label")} htmlFor={ids.keyword}>
                <TextInput
                  id={ids.keyword}
                  value={form.keyword}
                  placeholder={uiText("music.keyword.placeholder")}
                  onChange={(e) => edit({ keyword: e.target.value })}
                />
              </FieldRow>
            ) : (
              <FieldRow
                label={uiText("music.playlistUrl.label")}
                htmlFor={ids.keyword}
                hint={uiText("music.playlistUrl.description")}
              >
                <TextInput
                  id={ids.keyword}
                  value={form.playlistUrl}
                  placeholder={PLAYLIST_PLACEHOLDER}
                  onChange={(e) => edit({ playlistUrl: e.target.value })}
                />
              </FieldRow>
            )}
            <FieldRow
              label={uiText("music.outputDirectory")}
              htmlFor={ids.folder}
              hint={outputDirectoryHint(defaultOutputDirectory)}
            >
              <OutputDirectoryInput
                id={ids.folder}
                value={form.outputDirectory}
                placeholder={musicOutputPlaceholder(defaultOutputDirectory)}
                onChange={(outputDirectory) => edit({ outputDirectory })}
                onBrowse={browseFolder}
                resolveDefault={resolveDefault}
              />
            </FieldRow>
            <FieldRow
              label={uiText("music.searchSize.label")}
              htmlFor={ids.size}
              hint={uiText("music.searchSize.description")}
            >
              <NumberField
                id={ids.size}
                value={form.searchSize}
                min={1}
                max={100}
                onChange={numberEdit("searchSize")}
              />
            </FieldRow>
            <FieldRow label={uiText("music.proxy.label")} htmlFor={ids.proxy}>
              <TextInput
                id={ids.proxy}
                value={form.proxy}
                placeholder={globalProxy ? maskProxy(globalProxy) : PROXY_PLACEHOLDER}
                autoComplete="off"
                onChange={(e) => edit({ proxy: e.target.value })}
              />
            </FieldRow>
            <FieldRow
              label={uiText("music.cookies.label")}
              htmlFor={ids.cookie}
              hint={uiText("music.cookies.hint")}
              className="md:col-span-2"
            >
              <CookieFileSelect
                id={ids.cookie}
                value={form.cookiesFile}
                cookieFiles={cookieFiles}
                onChange={(cookiesFile) => edit({ cookiesFile })}
                onBrowse={browseCookie}
                onAddCookieFile={onAddCookieFile}
              />
            </FieldRow>
          </div>
        </SectionCard>
      </SectionTabPanel>

      <SectionCard
        title={uiText("music.sources.title")}
        badge={
          <span className="text-[12px] text-muted-foreground">
            {uiText("music.sources.selected", { count: form.sources.length })}
          </span>
        }
        open={sourcesOpen}
        onToggle={() => setSourcesOpen((o) => !o)}
        action={
          sourcesOpen ? (
            <Button variant="ghost" size="sm" onClick={() => edit({ sources: [...defaultMusicSources] })}>
              {uiText("music.sources.reset")}
            </Button>
          ) : undefined
        }
      >
        <p className="mb-3 text-[12px] text-muted-foreground">{uiText("music.sources.hint")}</p>
        <MusicSourceGrid selected={form.sources} onToggle={onToggleSource} language={currentLanguage()} />
      </SectionCard>

      <AdvancedCommandSection
        title={uiText("music.advanced.title")}
        open={advancedShown}
        onToggle={() => setAdvancedOpen(!advancedShown)}
        command={command}
        panel={
          <section className="flex flex-col gap-2" aria-label={uiText("music.preview.title")}>
            <h2 className="text-[13px] font-semibold">{uiText("music.preview.title")}</h2>
            <p className="text-[12px] text-muted-foreground">{uiText("music.preview.hint")}</p>
            <div aria-live="polite" data-music-preview>
              <CommandPreviewText display={command.preview?.display} error={command.previewError} />
            </div>
            {status && <p className="text-[12px] text-primary">{status}</p>}
          </section>
        }
      >
        <FieldRow
          label={uiText("music.threadCount.label")}
          htmlFor={ids.threads}
          hint={uiText("music.threadCount.description")}
        >
          <NumberField
            id={ids.threads}
            value={form.threadCount}
            min={1}
            max={50}
            onChange={numberEdit("threadCount")}
          />
        </FieldRow>
        <p className="text-[12px] text-muted-foreground">{uiText("music.advanced.hint")}</p>
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <JsonField
            label={uiText("music.advanced.initLabel")}
            value={form.rawInit}
            onChange={(rawInit) => edit({ rawInit })}
          />
          <JsonField
            label={uiText("music.advanced.requestsLabel")}
            value={form.rawRequests}
            onChange={(rawRequests) => edit({ rawRequests })}
          />
          <JsonField
            label={uiText("music.advanced.threadingsLabel")}
            value={form.rawThreadings}
            onChange={(rawThreadings) => edit({ rawThreadings })}
          />
          <JsonField
            label={uiText("music.advanced.searchRulesLabel")}
            value={form.rawSearchRules}
            onChange={(rawSearchRules) => edit({ rawSearchRules })}
          />
        </div>
      </AdvancedCommandSection>

      {errorText !== null && (
        <div
          role="alert"
          className="flex gap-2 rounded-xl bg-destructive/8 px-4 py-3 text-destructive ring-1 ring-destructive/25"
          data-music-error
        >
          <WarningCircleIcon size={18} weight="fill" className="mt-0.5 shrink-0" aria-hidden />
          <div className="min-w-0">
            <div className="text-[13px] font-semibold">{uiText("music.errorTitle")}</div>
            <p className="whitespace-pre-wrap break-words text-[13px]">{errorText}</p>
          </div>
        </div>
      )}

      <SectionCard
        title={uiText("music.results.title")}
        badge={
          response ? (
            <span className="text-[12px] text-muted-foreground">
              {uiText("music.results.count", { count: response.results.length })}
            </span>
          ) : undefined
        }
        open={resultsOpen}
        onToggle={() => setResultsOpen((o) => !o)}
      >
        {response ? (
          <MusicResultsPanel
            key={response.sessionId}
            response={response}
            selection={selection}
            onSelectionChange={setSelection}
            queuedIndices={queuedIndices}
            denoise={denoise}
            canClear={phase === "ready" && !submitting}
            onClear={clearResults}
            canDownload={selection.length > 0 && !submitting && phase === "ready"}
            downloading={submitting}
            onDownload={download}
          />
        ) : phase === "starting" || searching ? (
          <p className="flex items-center justify-center gap-2 py-8 text-[13px] text-muted-foreground">
            <CircleNotchIcon size={16} className="tsy-spin animate-spin" aria-hidden />
            {uiText("music.searchingHint")}
          </p>
        ) : (
          <p className="py-8 text-center text-[13px] text-muted-foreground">{uiText("music.emptyResultsHint")}</p>
        )}
      </SectionCard>
    </PageFrame>
  );
}

function JsonField({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
}): ReactNode {
  const id = useId();
  return (
    <FieldRow label={label} htmlFor={id}>
      <TextArea
        id={id}
        autosize
        rows={3}
        spellCheck={false}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="font-mono text-[12.5px]"
      />
    </FieldRow>
  );
}

function AutoRefineSwitch({ checked, onCheckedChange }: { checked: boolean; onCheckedChange(checked: boolean): void }) {
  const id = useId();
  return (
    <div className="flex items-center gap-2">
      <RadixSwitch.Root
        id={id}
        checked={checked}
        onCheckedChange={onCheckedChange}
        className="relative h-5 w-9 shrink-0 rounded-full bg-secondary-hover outline-none transition-colors focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:bg-primary"
      >
        <RadixSwitch.Thumb className="block h-4 w-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
      </RadixSwitch.Root>
      <label htmlFor={id} className="text-[13px]">
        {uiText("music.denoise.label")}
      </label>
    </div>
  );
}

function StopButton({ canceling, onClick }: { canceling: boolean; onClick(): void }) {
  const ref = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    ref.current?.focus();
  }, []);
  return (
    <Button ref={ref} variant="destructive" loading={canceling} onClick={onClick}>
      {!canceling && <StopIcon size={16} weight="fill" aria-hidden />}
      {uiText("music.stopSearch")}
    </Button>
  );
}

// The 54 source chips render again only when the choice or the language changes, not each time
// the page is shown.
const MusicSourceGrid = memo(function MusicSourceGrid({
  selected,
  onToggle,
}: {
  selected: readonly string[];
  onToggle(className: string): void;
  language: string;
}) {
  return (
    <div className="flex flex-col gap-4">
      {musicSourceGroups.map((group) => (
        <div key={group.textKey} role="group" aria-label={uiText(group.textKey)}>
          <div className="mb-2 border-b border-border pb-1 text-[12px] font-semibold text-muted-foreground">
            {uiText(group.textKey)}
          </div>
          <div className="flex flex-wrap gap-1.5">
            {group.sources.map((source) => (
              <ToggleChip
                key={source.className}
                pressed={selected.includes(source.className)}
                onPressedChange={() => onToggle(source.className)}
                data-source={source.className}
              >
                {uiText(`music.source.${source.id}`)}
              </ToggleChip>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
});
