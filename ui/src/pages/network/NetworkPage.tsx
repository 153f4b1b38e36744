import { useState } from "react";
import { InfoIcon, ListBulletsIcon } from "@phosphor-icons/react";
import { AdvancedCommandSection } from "@/components/AdvancedCommandSection";
import { AppDialog } from "@/components/AppDialog";
import { commandPanelLabelKeys, commandPanelLabels } from "@/components/CommandPanel";
import { CookieFileSelect } from "@/components/CookieFileSelect";
import { CopyButton } from "@/components/CopyButton";
import {
  FieldGroup,
  FieldRow,
  MissingToolsBadge,
  OutputDirectoryInput,
  PageActionBar,
  SectionCard,
  SwitchGrid,
  SwitchRow,
} from "@/components/FormControls";
import { IconButton } from "@/components/IconButton";
import { NumberField } from "@/components/NumberField";
import { PageFrame } from "@/components/PageFrame";
import { SegmentedChoice } from "@/components/SegmentedChoice";
import { TextInput } from "@/components/TextInput";
import { SubmitButton } from "@/components/SubmitButton";
import { Tooltip } from "@/components/Tooltip";
import { defaultDownloadFolder, saveStoredForm } from "@/lib/feature/forms";
import type { SettingsFeaturePageProps } from "@/lib/feature/types";
import { useFeatureForm } from "@/lib/feature/useFeatureForm";
import { outputDirectoryHint } from "@/lib/outputFolder";
import { notifications } from "@/lib/notifications";
import { dialog } from "@/lib/shell";
import type { TaskIntent } from "@/lib/types";
import { uiText } from "@/i18n";
import { maskProxy } from "@/lib/maskProxy";
import { networkPreview, networkProbe, networkSubmit } from "./commands";
import {
  NETWORK_FORM_KEY,
  cookieFailureMessage,
  initialNetworkState,
  networkModes,
  networkNumberFields,
  numberFieldValue,
  storedNetworkForm,
  touchesCookieCheck,
  type CookieVerification,
  type NetworkForm,
  type NetworkMode,
  type ProbeKind,
} from "./form";

type TextField = { [K in keyof NetworkForm]: NetworkForm[K] extends string ? K : never }[keyof NetworkForm];
type SwitchField = { [K in keyof NetworkForm]: NetworkForm[K] extends boolean ? K : never }[keyof NetworkForm];

export function NetworkPage({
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
  const [initial] = useState(() => initialNetworkState(seed));
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [runningProbe, setRunningProbe] = useState<ProbeKind | null>(null);
  const [probeResult, setProbeResult] = useState<{ title: string; text: string } | null>(null);
  const [checkingCookie, setCheckingCookie] = useState(false);
  const [verification, setVerification] = useState<CookieVerification>("idle");

  const feature = useFeatureForm<NetworkForm>({
    active,
    onRetain,
    onSubmitted,
    initial,
    store: (f) => saveStoredForm(NETWORK_FORM_KEY, storedNetworkForm(f)),
    preview: (f) => networkPreview({ type: "form", data: { ...f } }),
    send: networkSubmit,
    queuedText: () => uiText("network.submitted"),
  });
  const { form, formRef, command, expert, submitting, submit, availability } = feature;
  const { draftRevisionRef } = command;

  const update = <K extends keyof NetworkForm>(key: K, value: NetworkForm[K]) => {
    if (touchesCookieCheck(key)) setVerification("idle");
    feature.update(key, value);
  };

  // Typing passes a number on at once; leaving the field passes null (empty) or the raised value.
  const setNumber = (field: keyof typeof networkNumberFields, value: number | null) => {
    const next = numberFieldValue(field, value);
    if (next === formRef.current[field]) return;
    update(field, next);
  };

  const formIntent = (): TaskIntent => ({ type: "form", data: { ...formRef.current } });

  const probe = async (kind: ProbeKind) => {
    const revision = draftRevisionRef.current;
    setRunningProbe(kind);
    try {
      const text = await networkProbe(formIntent(), kind);
      if (draftRevisionRef.current === revision) {
        setProbeResult({
          title: uiText(kind === "formats" ? "network.probe.formatsTitle" : "network.probe.metadataTitle"),
          text: typeof text === "string" ? text : String(text),
        });
      }
    } catch (error) {
      if (draftRevisionRef.current === revision) notifications.show({ color: "red", message: String(error) });
    } finally {
      setRunningProbe(null);
    }
  };

  const verifyCookie = async () => {
    const current = formRef.current;
    if (current.url.trim() === "") {
      notifications.show({ color: "yellow", message: uiText("network.cookieVerify.urlRequired") });
      return;
    }
    if (current.cookiesFile.trim() === "") {
      notifications.show({ color: "yellow", message: uiText("network.cookieVerify.fileRequired") });
      return;
    }
    const revision = draftRevisionRef.current;
    setVerification("idle");
    setCheckingCookie(true);
    try {
      await networkProbe(formIntent(), "cookie");
      if (draftRevisionRef.current === revision) {
        setVerification("valid");
        notifications.show({ color: "green", message: uiText("network.cookieVerify.valid") });
      }
    } catch (error) {
      if (draftRevisionRef.current === revision) {
        setVerification("invalid");
        notifications.show({
          color: "red",
          message: cookieFailureMessage(uiText("network.cookieVerify.invalid"), String(error)),
        });
      }
    } finally {
      setCheckingCookie(false);
    }
  };

  const browseOutput = async () => {
    const chosen = await dialog.open({ directory: true }).catch(() => null);
    if (typeof chosen === "string") update("outputDirectory", chosen);
  };
  const browseCookie = async () => {
    const chosen = await dialog.open({ multiple: false, directory: false }).catch(() => null);
    if (typeof chosen === "string") update("cookiesFile", chosen);
  };

  const probesDisabled = form.url.trim() === "" || expert || runningProbe !== null;
  const probeButton = (kind: ProbeKind) => {
    const label = uiText(kind === "formats" ? "network.probe.formatsButton" : "network.probe.metadataButton");
    const tooltip = probesDisabled ? uiText("network.probe.urlRequired") : label;
    return (
      <Tooltip label={tooltip}>
        <IconButton
          label={label}
          disabled={probesDisabled}
          focusableWhenDisabled
          loading={runningProbe === kind}
          onClick={() => void probe(kind)}
          data-probe={kind}
          icon={kind === "formats" ? <ListBulletsIcon size={18} /> : <InfoIcon size={18} />}
        />
      </Tooltip>
    );
  };

  const text = (field: TextField, label: string, placeholder?: string, hint?: string) => (
    <FieldRow label={label} htmlFor={`network-${field}`} hint={hint}>
      <TextInput
        id={`network-${field}`}
        name={field}
        value={form[field]}
        placeholder={placeholder}
        disabled={expert}
        spellCheck={false}
        onChange={(e) => update(field, e.target.value)}
      />
    </FieldRow>
  );
  const switches = (columns: 2 | 4, fields: readonly [SwitchField, string][]) => (
    <SwitchGrid columns={columns}>
      {fields.map(([field, key]) => (
        <SwitchRow
          key={field}
          label={uiText(key)}
          checked={form[field]}
          disabled={expert}
          onCheckedChange={(v) => update(field, v)}
        />
      ))}
    </SwitchGrid>
  );
  const number = (field: keyof typeof networkNumberFields, label: string) => (
    <FieldRow label={label} htmlFor={`network-${field}`}>
      <NumberField
        id={`network-${field}`}
        name={field}
        value={form[field]}
        min={networkNumberFields[field].min}
        disabled={expert}
        onChange={(v) => setNumber(field, v)}
      />
    </FieldRow>
  );

  return (
    <div className="min-h-full" data-seed-task={seed?.task.id} data-seed-purpose={seed?.purpose}>
      <PageFrame title={uiText("nav.network")}>
        <PageActionBar active={active}>
          <MissingToolsBadge labels={dependencyLabels} onOpen={onOpenDependencies} />
          {probeButton("formats")}
          {probeButton("metadata")}
          <SubmitButton availability={availability} submitting={submitting} onSubmit={() => void submit()}>
            {uiText("network.submit")}
          </SubmitButton>
        </PageActionBar>

        <SectionCard>
          <div className="flex flex-col gap-4">
            {text("url", uiText("network.fields.url"), uiText("network.fields.urlPlaceholder"))}
            <FieldRow
              label={uiText("network.fields.cookiesFile")}
              htmlFor="network-cookiesFile"
              hint={uiText("network.fields.cookiesFileHint")}
            >
              <CookieFileSelect
                id="network-cookiesFile"
                value={form.cookiesFile}
                cookieFiles={cookieFiles}
                onChange={(v) => update("cookiesFile", v)}
                onBrowse={() => void browseCookie()}
                onAddCookieFile={onAddCookieFile}
                verification={verification === "idle" ? null : verification}
                verifying={checkingCookie}
                onVerify={() => void verifyCookie()}
                disabled={expert}
              />
            </FieldRow>
            <FieldRow
              label={uiText("common.outputDirectory")}
              htmlFor="network-outputDirectory"
              hint={outputDirectoryHint(defaultOutputDirectory)}
            >
              <OutputDirectoryInput
                id="network-outputDirectory"
                value={form.outputDirectory}
                onChange={(v) => update("outputDirectory", v)}
                onBrowse={() => void browseOutput()}
                resolveDefault={defaultDownloadFolder}
                disabled={expert}
              />
            </FieldRow>
            {text(
              "proxy",
              uiText("network.fields.proxy"),
              globalProxy ? maskProxy(globalProxy) : uiText("network.fields.proxyPlaceholder"),
            )}
            {text(
              "playlistItems",
              uiText("network.fields.playlistItems"),
              uiText("network.fields.playlistItemsPlaceholder"),
            )}
          </div>
        </SectionCard>

        <AdvancedCommandSection
          title={uiText("network.advanced")}
          open={advancedOpen}
          onToggle={() => setAdvancedOpen((o) => !o)}
          command={command}
          labels={commandPanelLabels(commandPanelLabelKeys.network)}
          expertBadge={uiText("network.expertBadge")}
        >
          <FieldGroup title={uiText("network.group.content")}>
            <FieldRow label={uiText("network.fields.content")}>
              <SegmentedChoice<NetworkMode>
                aria-label={uiText("network.fields.content")}
                value={form.mode}
                disabled={expert}
                onChange={(v) => update("mode", v)}
                options={networkModes.map((m) => ({ value: m.value, label: uiText(m.textKey) }))}
              />
            </FieldRow>
            {form.mode === "audio" &&
              text("audioFormat", uiText("network.fields.audioFormat"), "best / mp3 / m4a / flac …")}
            {form.mode === "subtitles" &&
              text(
                "subtitleLanguages",
                uiText("network.fields.subtitleLanguages"),
                uiText("network.fields.subtitleLanguagesPlaceholder"),
              )}
            {switches(4, [
              ["noPlaylist", "network.fields.noPlaylist"],
              ["embedMetadata", "network.fields.embedMetadata"],
              ["embedThumbnail", "network.fields.embedThumbnail"],
              ["embedSubtitles", "network.fields.embedSubtitles"],
            ])}
          </FieldGroup>
          <FieldGroup title={uiText("network.group.format")}>
            {text("format", uiText("network.fields.format"), uiText("network.fields.formatPlaceholder"))}
            {text("outputTemplate", uiText("network.fields.outputTemplate"))}
          </FieldGroup>
          <FieldGroup title={uiText("network.group.network")}>
            {number("retries", uiText("network.fields.retries"))}
            {number("concurrentFragments", uiText("network.fields.concurrentFragments"))}
          </FieldGroup>
          <FieldGroup title={uiText("network.group.diagnostics")}>
            {switches(2, [
              ["writeInfoJson", "network.fields.writeInfoJson"],
              ["verbose", "network.fields.verbose"],
            ])}
          </FieldGroup>
        </AdvancedCommandSection>

        <ProbeOutputDialog result={active ? probeResult : null} onClose={() => setProbeResult(null)} />
      </PageFrame>
    </div>
  );
}

function ProbeOutputDialog({ result, onClose }: { result: { title: string; text: string } | null; onClose(): void }) {
  return (
    <AppDialog
      open={result !== null}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
      size="lg"
      title={result?.title ?? ""}
      description={uiText("network.probe.dialogDescription")}
    >
      {/* a Tab stop, so that the keyboard can scroll a long output */}
      <pre
        tabIndex={0}
        role="region"
        aria-label={result?.title ?? ""}
        className="max-h-[420px] overflow-auto whitespace-pre-wrap break-all rounded-lg bg-secondary px-3 py-2.5 font-mono text-[12px] leading-5 outline-none focus-visible:ring-2 focus-visible:ring-ring"
        data-probe-output
      >
        {result?.text ?? ""}
      </pre>
      {result && result.text !== "" && (
        <div className="mt-2 flex justify-end">
          <CopyButton text={result.text} label={uiText("common.copy")} />
        </div>
      )}
    </AppDialog>
  );
}
