import { useCallback, useEffect, useRef, useState } from "react";
import { ArrowClockwiseIcon, FolderOpenIcon, InfoIcon, XIcon } from "@phosphor-icons/react";
import { AdvancedCommandSection } from "@/components/AdvancedCommandSection";
import { Button } from "@/components/Button";
import { CookieFileSelect } from "@/components/CookieFileSelect";
import {
  FieldGroup,
  FieldRow,
  InputWithActions,
  MissingToolsBadge,
  OutputDirectoryInput,
  PageActionBar,
  SectionCard,
  SwitchGrid,
  SwitchRow,
} from "@/components/FormControls";
import { NumberField } from "@/components/NumberField";
import { PageFrame } from "@/components/PageFrame";
import { SegmentedChoice } from "@/components/SegmentedChoice";
import { TextArea, TextInput } from "@/components/TextInput";
import { SubmitButton } from "@/components/SubmitButton";
import { defaultDownloadFolder, saveStoredForm } from "@/lib/feature/forms";
import type { SettingsFeaturePageProps } from "@/lib/feature/types";
import { useFeatureForm } from "@/lib/feature/useFeatureForm";
import { outputDirectoryHint } from "@/lib/outputFolder";
import { dialog } from "@/lib/shell";
import type { TrackerList } from "@/lib/types";
import { uiText } from "@/i18n";
import { maskProxy } from "@/lib/maskProxy";
import { aria2Preview, aria2Submit, aria2TrackerList } from "./commands";
import {
  ARIA2_FORM_KEY,
  aria2Intent,
  aria2NumberFields,
  aria2NumberValue,
  initialAria2Form,
  aria2NeedsTrackers,
  mergeAria2Change,
  storedAria2Form,
  trackerTime,
  type Aria2Form,
  type Aria2NumberField,
  type Aria2Source,
} from "./form";

type TextField = { [K in keyof Aria2Form]: Aria2Form[K] extends string ? K : never }[keyof Aria2Form];
type SwitchField = { [K in keyof Aria2Form]: Aria2Form[K] extends boolean ? K : never }[keyof Aria2Form];

export function Aria2Page({
  active,
  seed,
  onRetain,
  onSubmitted,
  dependencyLabels,
  onOpenDependencies,
  globalProxy,
  cookieFiles,
  onAddCookieFile,
  defaultOutputDirectory,
}: SettingsFeaturePageProps) {
  const [initial] = useState(() => ({ form: initialAria2Form(seed), expertText: null }));
  const [advancedOpen, setAdvancedOpen] = useState(() => seed !== null);
  const [trackers, setTrackers] = useState<TrackerList | null>(null);
  const [trackerError, setTrackerError] = useState<string | null>(null);
  const [loadingTrackers, setLoadingTrackers] = useState(false);
  // whether this showing of the page has asked for the list already
  const askedTrackers = useRef(false);

  const { form, formRef, change, command, submitting, submit, availability } = useFeatureForm<Aria2Form>({
    active,
    onRetain,
    onSubmitted,
    initial,
    store: (f) => saveStoredForm(ARIA2_FORM_KEY, storedAria2Form(f)),
    merge: mergeAria2Change,
    preview: (f) => aria2Preview(aria2Intent(f)),
    formData: (f) => aria2Intent(f).data as Record<string, unknown>,
    send: aria2Submit,
    queuedText: () => uiText("aria2.submitted"),
  });

  // The list does not depend on the form: an answer is kept whatever was typed meanwhile. A
  // failure is said once, in the tracker row, where it matters.
  const loadTrackers = useCallback(async (refresh: boolean) => {
    setLoadingTrackers(true);
    try {
      setTrackers(await aria2TrackerList(refresh));
      setTrackerError(null);
    } catch (error) {
      setTrackerError(String(error));
    } finally {
      setLoadingTrackers(false);
    }
  }, []);

  // Only a magnet or a torrent takes trackers: the list is asked for once such a source is on
  // the shown page, never for a plain download.
  const needsTrackers = aria2NeedsTrackers(form);
  useEffect(() => {
    if (!active || !needsTrackers || askedTrackers.current) return;
    askedTrackers.current = true;
    void loadTrackers(false);
  }, [active, needsTrackers, loadTrackers]);
  // a showing ends when the page is left or hidden (a hidden page's effects are taken down)
  useEffect(() => {
    if (!active) return;
    return () => {
      askedTrackers.current = false;
    };
  }, [active]);

  const pick = async (
    options: Parameters<typeof dialog.open>[0],
    field: "outputDirectory" | "cookiesFile" | "torrentFile",
  ) => {
    const chosen = await dialog.open(options).catch(() => null);
    if (typeof chosen === "string") change({ [field]: chosen });
  };

  const setNumber = (field: Aria2NumberField, value: number | null) => {
    const next = aria2NumberValue(field, value);
    if (next === formRef.current[field]) return;
    change({ [field]: next });
  };

  const locked = submitting;
  const text = (field: TextField, label: string, placeholder?: string, hint?: string) => (
    <FieldRow label={label} htmlFor={`aria2-${field}`} hint={hint}>
      <TextInput
        id={`aria2-${field}`}
        name={field}
        value={form[field]}
        placeholder={placeholder}
        disabled={locked}
        spellCheck={false}
        onChange={(e) => change({ [field]: e.target.value })}
      />
    </FieldRow>
  );
  const number = (field: Aria2NumberField, label: string, hint?: string, disabled = false) => {
    const rule = aria2NumberFields[field];
    return (
      <FieldRow label={label} htmlFor={`aria2-${field}`} hint={hint}>
        <NumberField
          id={`aria2-${field}`}
          name={field}
          value={form[field]}
          min={rule.min}
          max={rule.max}
          step={rule.step}
          disabled={locked || disabled}
          onChange={(v) => setNumber(field, v)}
        />
      </FieldRow>
    );
  };
  const switchRow = (field: SwitchField) => (
    <SwitchRow
      key={field}
      label={uiText(`aria2.fields.${field}`)}
      checked={form[field]}
      disabled={locked}
      onCheckedChange={(v) => change({ [field]: v })}
    />
  );

  const trackerHint =
    trackerError !== null ? (
      <span className="text-destructive" data-tracker-error>
        {trackerError}
      </span>
    ) : trackers === null ? (
      uiText("aria2.tracker.notLoaded")
    ) : (
      uiText(trackers.cached ? "aria2.tracker.cachedHint" : "aria2.tracker.freshHint", {
        count: trackers.trackers.length,
        time: trackerTime(trackers.fetchedAt),
      })
    );
  // Why the form cannot be sent, once something has been entered (the preview box is folded away).
  const sourceGiven = form.source === "uri" ? form.uri.trim() !== "" : form.torrentFile.trim() !== "";
  const formError = sourceGiven ? command.previewError : null;

  return (
    <div className="min-h-full" data-seed-task={seed?.task.id} data-seed-purpose={seed?.purpose}>
      <PageFrame title={uiText("nav.aria2")}>
        <PageActionBar active={active}>
          <MissingToolsBadge labels={dependencyLabels} onOpen={onOpenDependencies} />
          <SubmitButton availability={availability} submitting={submitting} onSubmit={() => void submit()}>
            {uiText("aria2.submit")}
          </SubmitButton>
        </PageActionBar>

        <SectionCard>
          <div className="flex flex-col gap-4">
            <FieldRow label={uiText("aria2.fields.source")} hint={uiText("aria2.fields.sourceHint")}>
              <SegmentedChoice<Aria2Source>
                aria-label={uiText("aria2.fields.source")}
                value={form.source}
                disabled={locked}
                onChange={(v) => change({ source: v })}
                options={[
                  { value: "uri", label: uiText("aria2.source.uri") },
                  { value: "torrent", label: uiText("aria2.source.torrent") },
                ]}
              />
            </FieldRow>
            {form.source === "uri" ? (
              <FieldRow label={uiText("aria2.fields.uri")} htmlFor="aria2-uri">
                <TextArea
                  id="aria2-uri"
                  name="uri"
                  autosize
                  rows={2}
                  spellCheck={false}
                  value={form.uri}
                  placeholder={uiText("aria2.fields.uriPlaceholder")}
                  disabled={locked}
                  onChange={(e) => change({ uri: e.target.value })}
                  className="font-mono text-[13px]"
                />
              </FieldRow>
            ) : (
              <FieldRow
                label={uiText("aria2.fields.torrentFile")}
                htmlFor="aria2-torrentFile"
                hint={uiText("aria2.fields.torrentFileHint")}
              >
                <InputWithActions
                  actions={
                    <>
                      <Button
                        variant="outline"
                        disabled={locked}
                        onClick={() =>
                          void pick(
                            {
                              multiple: false,
                              directory: false,
                              filters: [{ name: "Torrent", extensions: ["torrent"] }],
                            },
                            "torrentFile",
                          )
                        }
                      >
                        <FolderOpenIcon size={16} aria-hidden />
                        {uiText("aria2.fields.torrentBrowse")}
                      </Button>
                      {form.torrentFile !== "" && (
                        <Button
                          variant="ghost"
                          disabled={locked}
                          aria-label={uiText("aria2.fields.torrentClear")}
                          onClick={() => change({ torrentFile: "" })}
                        >
                          <XIcon size={16} aria-hidden />
                          {uiText("common.clear")}
                        </Button>
                      )}
                    </>
                  }
                >
                  <TextInput
                    id="aria2-torrentFile"
                    name="torrentFile"
                    value={form.torrentFile}
                    placeholder={uiText("aria2.fields.torrentFilePlaceholder")}
                    disabled={locked}
                    spellCheck={false}
                    onChange={(e) => change({ torrentFile: e.target.value })}
                  />
                </InputWithActions>
              </FieldRow>
            )}
            {formError && (
              <p className="-mt-2 whitespace-pre-wrap break-words text-[12.5px] text-destructive" data-form-error>
                {formError}
              </p>
            )}
            <FieldRow
              label={uiText("common.outputDirectory")}
              htmlFor="aria2-outputDirectory"
              hint={outputDirectoryHint(defaultOutputDirectory)}
            >
              <OutputDirectoryInput
                id="aria2-outputDirectory"
                value={form.outputDirectory}
                onChange={(v) => change({ outputDirectory: v })}
                onBrowse={() => void pick({ directory: true }, "outputDirectory")}
                resolveDefault={defaultDownloadFolder}
                disabled={locked}
              />
            </FieldRow>
            {text(
              "allProxy",
              uiText("aria2.fields.proxy"),
              globalProxy ? maskProxy(globalProxy) : uiText("aria2.fields.proxyPlaceholder"),
              uiText("aria2.fields.proxyHint"),
            )}
            <FieldRow
              label={uiText("aria2.fields.cookiesFile")}
              htmlFor="aria2-cookiesFile"
              hint={uiText("aria2.fields.cookiesFileHint")}
            >
              <CookieFileSelect
                id="aria2-cookiesFile"
                value={form.cookiesFile}
                cookieFiles={cookieFiles}
                onChange={(v) => change({ cookiesFile: v })}
                onBrowse={() => void pick({ multiple: false, directory: false }, "cookiesFile")}
                onAddCookieFile={onAddCookieFile}
                disabled={locked}
              />
            </FieldRow>
          </div>
        </SectionCard>

        <AdvancedCommandSection
          title={uiText("aria2.advanced")}
          open={advancedOpen}
          onToggle={() => setAdvancedOpen((o) => !o)}
          command={command}
        >
          <FieldGroup title={uiText("aria2.group.transfer")}>
            {number("split", uiText("aria2.fields.split"))}
            {number(
              "maxConnectionPerServer",
              uiText("aria2.fields.maxConnectionPerServer"),
              uiText("aria2.fields.maxConnectionHint"),
            )}
            {text(
              "maxOverallDownloadLimit",
              uiText("aria2.fields.maxOverallDownloadLimit"),
              uiText("aria2.fields.speedPlaceholder"),
            )}
            {text("maxDownloadLimit", uiText("aria2.fields.maxDownloadLimit"), uiText("aria2.fields.speedPlaceholder"))}
            {text(
              "maxOverallUploadLimit",
              uiText("aria2.fields.maxOverallUploadLimit"),
              uiText("aria2.fields.speedPlaceholder"),
              uiText("aria2.fields.uploadLimitHint"),
            )}
          </FieldGroup>
          <FieldGroup title={uiText("aria2.group.bt")}>
            <SwitchGrid columns={3}>
              {(["injectTrackers", "dht", "peerExchange", "lpd", "seedAfterDownload"] as const).map(switchRow)}
            </SwitchGrid>
            <p className="flex items-start gap-1.5 text-[12.5px] text-muted-foreground">
              <InfoIcon size={15} className="mt-px shrink-0" aria-hidden />
              {uiText("aria2.tracker.scopeHint")}
            </p>
            <FieldRow label={uiText("aria2.tracker.label")} htmlFor="aria2-trackerSource" hint={trackerHint}>
              <div className="flex items-center">
                <TextInput
                  id="aria2-trackerSource"
                  readOnly
                  value={uiText("aria2.tracker.sourceVantrel")}
                  className="rounded-r-none"
                  data-tracker-source
                />
                <Button
                  variant="outline"
                  className="rounded-l-none border-l-0"
                  loading={loadingTrackers}
                  disabled={loadingTrackers || submitting}
                  onClick={() => void loadTrackers(true)}
                  data-tracker-refresh
                >
                  {!loadingTrackers && <ArrowClockwiseIcon size={16} aria-hidden />}
                  {uiText("aria2.tracker.refresh")}
                </Button>
              </div>
            </FieldRow>
            {number("btMaxPeers", uiText("aria2.fields.btMaxPeers"))}
            {number(
              "seedRatio",
              uiText("aria2.fields.seedRatio"),
              uiText("aria2.fields.seedRatioHint"),
              !form.seedAfterDownload,
            )}
            {number(
              "seedTimeMinutes",
              uiText("aria2.fields.seedTimeMinutes"),
              uiText("aria2.fields.seedTimeHint"),
              !form.seedAfterDownload,
            )}
            <p className="text-[12.5px] text-muted-foreground">{uiText("aria2.utpNote")}</p>
          </FieldGroup>
          <FieldGroup title={uiText("aria2.group.http")}>
            {text("userAgent", uiText("aria2.fields.userAgent"), uiText("aria2.fields.userAgentPlaceholder"))}
            {text("referer", uiText("aria2.fields.referer"), "https://…")}
            {text("header", uiText("aria2.fields.header"), "Cookie: k=v", uiText("aria2.fields.headerHint"))}
          </FieldGroup>
        </AdvancedCommandSection>
      </PageFrame>
    </div>
  );
}
