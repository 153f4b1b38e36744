import { useCallback, useEffect, useId, useRef, useState } from "react";
import { InfoIcon } from "@phosphor-icons/react";
import { AdvancedCommandSection } from "@/components/AdvancedCommandSection";
import { Button } from "@/components/Button";
import { Badge } from "@/components/Controls";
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
import { PageFrame, SectionTabPanel, SectionTabs } from "@/components/PageFrame";
import { BLOCKED_SUBMIT_CLASS, BlockedSign } from "@/components/SubmitButton";
import { TextInput } from "@/components/TextInput";
import { Tooltip } from "@/components/Tooltip";
import { ffmpegEncodersCommand } from "@/lib/appData";
import { defaultDownloadFolder, saveStoredForm } from "@/lib/feature/forms";
import type { FeaturePageProps } from "@/lib/feature/types";
import { useFeatureForm } from "@/lib/feature/useFeatureForm";
import { notifications } from "@/lib/notifications";
import { appWindow, dialog, type UnlistenFn } from "@/lib/shell";
import { mediaPages, type MediaPage as MediaPageId } from "@/lib/navigation";
import { uiText } from "@/i18n";
import { inspectMedia, mediaPreview, mediaPrSubmit, mediaScanInputs, mediaSubmit } from "./commands";
import {
  appendInputs,
  audioCodecs,
  codecChoices,
  committedNumberValue,
  containersByOperation,
  dialogPaths,
  formForTab,
  includeSubtitlesFor,
  initialMediaState,
  MEDIA_FORM_KEY,
  numberFields,
  mediaSubmission,
  operations,
  operationsOfTab,
  previewIntent,
  reconcileContainer,
  rotations,
  shows,
  storedMediaForm,
  videoCodecs,
  type MediaForm,
  type MediaOperation,
  type NumberFieldName,
} from "./model";
import { MediaCommandPanel, MediaDropZone, MediaInputList, MediaInspectionDialog, SelectField } from "./parts";

export interface MediaPageProps extends FeaturePageProps {
  page: MediaPageId;
  onNavigatePage(page: MediaPageId): void;
}

type TextFieldName = {
  [K in keyof MediaForm]: MediaForm[K] extends string ? K : never;
}[keyof MediaForm];

type SwitchFieldName = {
  [K in keyof MediaForm]: MediaForm[K] extends boolean ? K : never;
}[keyof MediaForm];

/** The media tools: six workflows over FFmpeg, one task per input file. */
export function MediaPage({
  page,
  onNavigatePage,
  active,
  seed,
  onRetain,
  onSubmitted,
  dependencyLabels,
  onOpenDependencies,
}: MediaPageProps) {
  const [initial] = useState(() => initialMediaState(seed, page));
  const [inputs, setInputs] = useState<string[]>(initial.inputs);
  const [operation, setOperation] = useState<MediaOperation>(initial.operation);
  const [encoders, setEncoders] = useState<string[]>([]);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [inspecting, setInspecting] = useState(false);
  const [summary, setSummary] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const inspectionTicket = useRef(0);
  const dropZoneRef = useRef<HTMLButtonElement | null>(null);
  const listRef = useRef<HTMLUListElement | null>(null);
  const pendingFocus = useRef<number | null>(null);
  const ids = useId();

  const pr = page === "pr-compatible";
  // The operation and the input list are kept beside the form; every change of them is a draft
  // revision too, so the preview and the submission follow them.
  const { form, formRef, change, replaceForm, command, expert, submitting, submit } = useFeatureForm<MediaForm>({
    active,
    onRetain,
    onSubmitted,
    initial,
    store: (f) => saveStoredForm(MEDIA_FORM_KEY, storedMediaForm(f, operation)),
    preview: (f) => mediaPreview(previewIntent(f, operation, inputs)),
    previewDisabled: pr || inputs.length === 0,
    clearPreviewWhenDisabled: !pr && inputs.length === 0,
    send: (intent) => {
      if (intent.type === "manual") return mediaSubmit([], intent);
      const plan = mediaSubmission(null, page, formRef.current, operation, inputs);
      if (plan.command === "media_pr_submit") return mediaPrSubmit(plan.inputs, plan.outputDirectory);
      return mediaSubmit(plan.inputs, plan.intent);
    },
    queuedText: () => uiText("media.taskQueued"),
  });
  const { expertText, restoreExpertText, preview, previewError, draftRevisionRef, reviseDraft, resetPreview } = command;

  // The encoder list, asked for while the page is shown and the list is still empty.
  const encodersEmpty = encoders.length === 0;
  useEffect(() => {
    if (!active || !encodersEmpty) return;
    let live = true;
    ffmpegEncodersCommand().then(
      (list) => {
        if (live && Array.isArray(list)) setEncoders(list);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [active, encodersEmpty]);

  const addPaths = useCallback(
    (paths: string[]) => {
      if (paths.length === 0) return;
      reviseDraft();
      setInputs((list) => appendInputs(list, paths));
    },
    [reviseDraft],
  );

  const latest = useRef({ page, operation, addPaths });
  latest.current = { page, operation, addPaths };

  const scanDropped = useCallback(async (paths: string[]) => {
    if (paths.length === 0) return;
    const { page: p, operation: op } = latest.current;
    try {
      const found = await mediaScanInputs(paths, includeSubtitlesFor(p, op));
      const list = Array.isArray(found) ? found : [];
      if (list.length === 0) {
        notifications.show({ color: "yellow", message: uiText("media.noMediaFilesFound") });
        return;
      }
      latest.current.addPaths(list);
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    }
  }, []);

  // Files dropped anywhere on the window, while the page is shown.
  useEffect(() => {
    if (!active) return;
    let alive = true;
    let stop: UnlistenFn | null = null;
    appWindow
      .onDragDrop((payload) => {
        if (!payload) return;
        if (payload.type === "enter" || payload.type === "over") {
          setDragging(true);
          return;
        }
        setDragging(false);
        if (payload.type === "drop") void scanDropped(Array.isArray(payload.paths) ? payload.paths : []);
      })
      .then((fn) => {
        if (alive) stop = fn;
        else fn();
      })
      .catch(() => {});
    return () => {
      alive = false;
      stop?.();
      setDragging(false);
    };
  }, [active, scanDropped]);

  const browseInputs = async () => {
    try {
      addPaths(dialogPaths(await dialog.open({ multiple: true })));
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    }
  };

  const onRemove = useCallback(
    (path: string, index: number) => {
      reviseDraft();
      pendingFocus.current = index;
      setInputs((list) => list.filter((p) => p !== path));
    },
    [reviseDraft],
  );

  // After a removal the focus goes to the remove button now at that row, or to the drop zone.
  useEffect(() => {
    const index = pendingFocus.current;
    if (index === null) return;
    pendingFocus.current = null;
    if (inputs.length === 0) {
      dropZoneRef.current?.focus();
      return;
    }
    const buttons = listRef.current?.querySelectorAll<HTMLButtonElement>("[data-remove]");
    buttons?.[Math.min(index, inputs.length - 1)]?.focus();
  }, [inputs]);

  const update = change;

  // The field gives a number as typed, and on leaving it null (no number) or the number raised to its minimum.
  const setNumber = (field: NumberFieldName, value: number | null) => {
    const next = value === null ? committedNumberValue(field, null) : value;
    if (next === form[field]) return;
    update({ [field]: next } as Partial<MediaForm>);
  };

  // The form carries the operation too, so that choosing one stores the form.
  const chooseOperation = (op: MediaOperation) => {
    setOperation(op);
    change(reconcileContainer({ ...formRef.current, operation: op }, op));
  };

  const switchTab = (next: MediaPageId) => {
    if (next === page) return;
    const reset = formForTab(form, next);
    inspectionTicket.current += 1;
    setInputs([]);
    setOperation(reset.operation);
    replaceForm(reset.form);
    setAdvancedOpen(false);
    setSummary(null);
    setInspecting(false);
    restoreExpertText(null);
    resetPreview();
    onNavigatePage(next);
  };

  const browseOutput = async () => {
    try {
      const folder = await dialog.open({ directory: true });
      if (typeof folder === "string" && folder !== "") update({ outputDirectory: folder });
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    }
  };

  const inspect = async () => {
    const first = inputs[0];
    if (first === undefined) return;
    const ticket = ++inspectionTicket.current;
    const revision = draftRevisionRef.current;
    const current = () => ticket === inspectionTicket.current && revision === draftRevisionRef.current;
    setInspecting(true);
    try {
      const answer = await inspectMedia(first);
      if (current()) setSummary(typeof answer?.summary === "string" ? answer.summary : "");
    } catch (error) {
      if (current()) notifications.show({ color: "red", message: String(error) });
    } finally {
      if (ticket === inspectionTicket.current) setInspecting(false);
    }
  };

  const canSubmit = expert || inputs.length > 0;
  const tabOps = operationsOfTab(page);
  const containers = containersByOperation[operation];
  const streamField = shows.streamIndex(operation);
  const advancedShownOpen = advancedOpen || previewError !== null;
  const fid = (name: string) => `${ids}-${name}`;

  const textField = (name: TextFieldName, labelKey: string, placeholderKey?: string, disabled = expert) => (
    <FieldRow label={uiText(labelKey)} htmlFor={fid(name)}>
      <TextInput
        id={fid(name)}
        value={form[name] ?? ""}
        placeholder={placeholderKey ? uiText(placeholderKey) : undefined}
        disabled={disabled}
        onChange={(e) => update({ [name]: e.target.value } as Partial<MediaForm>)}
      />
    </FieldRow>
  );
  const switchRow = (name: SwitchFieldName, label: string) => (
    <SwitchRow
      key={name}
      label={label}
      checked={!!form[name]}
      disabled={expert}
      onCheckedChange={(checked) => update({ [name]: checked } as Partial<MediaForm>)}
    />
  );
  const numberField = (name: NumberFieldName, labelKey: string, step?: number) => (
    <FieldRow label={uiText(labelKey)} htmlFor={fid(name)}>
      <NumberField
        id={fid(name)}
        value={form[name]}
        min={numberFields[name].min}
        step={step}
        disabled={expert}
        onChange={(v) => setNumber(name, v)}
      />
    </FieldRow>
  );

  return (
    <div className="contents" data-seed-task={seed?.task.id} data-seed-purpose={seed?.purpose}>
      <PageFrame title={uiText("nav.media")}>
        <PageActionBar active={active}>
          <MissingToolsBadge labels={dependencyLabels} onOpen={onOpenDependencies} />
          <Tooltip label={uiText("media.inspectFirst")}>
            <IconButton
              label={uiText("media.inspectFirst")}
              variant="outline"
              disabled={inputs.length === 0}
              loading={inspecting}
              onClick={inspect}
              icon={<InfoIcon size={18} />}
            />
          </Tooltip>
          <Tooltip label={uiText("media.submit.needFiles")} disabled={canSubmit || submitting}>
            <Button
              onClick={submit}
              loading={submitting}
              disabled={!canSubmit || submitting}
              focusableWhenDisabled={!canSubmit && !submitting}
              data-submit
              data-blocked={(!canSubmit && !submitting) || undefined}
              className={!canSubmit && !submitting ? BLOCKED_SUBMIT_CLASS : undefined}
            >
              {!canSubmit && !submitting && <BlockedSign />}
              {uiText("media.submit")}
            </Button>
          </Tooltip>
        </PageActionBar>

        <SectionTabs<MediaPageId>
          label={uiText("media.workflowAria")}
          value={page}
          onChange={switchTab}
          tabs={mediaPages.map((p) => ({ value: p.page, label: uiText(p.textKey) }))}
          panelId={fid("panel")}
        />

        <SectionTabPanel panelId={fid("panel")} value={page}>
          <MediaDropZone ref={dropZoneRef} highlighted={dragging} onBrowse={browseInputs} />

          {inputs.length > 0 && (
            <div className="flex flex-col gap-2">
              <div>
                <Badge variant="primary">{uiText("media.fileCount", { count: inputs.length })}</Badge>
              </div>
              <MediaInputList inputs={inputs} onRemove={onRemove} listRef={listRef} />
            </div>
          )}

          <SectionCard bodyClassName="flex flex-col gap-4">
            {shows.operationSelect(page) && (
              <FieldRow label={uiText("media.operationLabel")} htmlFor={fid("operation")}>
                <SelectField
                  id={fid("operation")}
                  value={operation}
                  disabled={expert}
                  onChange={(v) => chooseOperation(v as MediaOperation)}
                  options={operations
                    .filter((o) => tabOps.includes(o.value))
                    .map((o) => ({ value: o.value, label: uiText(o.textKey) }))}
                />
              </FieldRow>
            )}
            <FieldRow
              label={uiText("common.outputDirectory")}
              htmlFor={fid("outputDirectory")}
              hint={uiText("media.outputToSourceHint")}
            >
              <OutputDirectoryInput
                id={fid("outputDirectory")}
                value={form.outputDirectory}
                disabled={expert}
                onChange={(v) => update({ outputDirectory: v })}
                onBrowse={browseOutput}
                resolveDefault={defaultDownloadFolder}
              />
            </FieldRow>
            {!pr && (
              <>
                {(containers || shows.videoCodec(operation) || shows.audioCodec(operation)) && (
                  <div className="grid grid-cols-1 gap-4 @container sm:grid-cols-3">
                    {containers && (
                      <FieldRow label={uiText("media.fields.container")} htmlFor={fid("container")}>
                        <SelectField
                          id={fid("container")}
                          value={form.container}
                          disabled={expert}
                          onChange={(v) => update({ container: v })}
                          options={containers.map((c) => ({ value: c, label: c }))}
                        />
                      </FieldRow>
                    )}
                    {shows.videoCodec(operation) && (
                      <FieldRow label={uiText("media.fields.videoCodec")} htmlFor={fid("videoCodec")}>
                        <SelectField
                          id={fid("videoCodec")}
                          value={form.videoCodec}
                          disabled={expert}
                          onChange={(v) => update({ videoCodec: v })}
                          options={codecChoices(videoCodecs, encoders).map((c) => ({ value: c, label: c }))}
                        />
                      </FieldRow>
                    )}
                    {shows.audioCodec(operation) && (
                      <FieldRow label={uiText("media.fields.audioCodec")} htmlFor={fid("audioCodec")}>
                        <SelectField
                          id={fid("audioCodec")}
                          value={form.audioCodec}
                          disabled={expert}
                          onChange={(v) => update({ audioCodec: v })}
                          options={codecChoices(audioCodecs, encoders).map((c) => ({ value: c, label: c }))}
                        />
                      </FieldRow>
                    )}
                  </div>
                )}
                <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
                  {textField("startTime", "media.fields.startTime", "media.fields.startTimeHint")}
                  {textField("duration", "media.fields.duration", "media.fields.durationHint")}
                </div>
                {shows.gif(operation) && (
                  <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
                    {numberField("gifFps", "media.fields.gifFps")}
                    {numberField("gifWidth", "media.fields.gifWidth")}
                  </div>
                )}
                {streamField && (
                  <FieldRow
                    label={uiText("media.fields.streamIndex")}
                    htmlFor={fid(streamField)}
                    hint={uiText("media.fields.streamIndexHint")}
                  >
                    <TextInput
                      id={fid(streamField)}
                      value={form[streamField] ?? ""}
                      disabled={expert}
                      onChange={(e) => update({ [streamField]: e.target.value } as Partial<MediaForm>)}
                    />
                  </FieldRow>
                )}
                <SwitchGrid columns={3}>
                  {switchRow("mapAll", uiText("media.options.mapAll"))}
                  {switchRow("preserveMetadata", uiText("media.options.preserveMetadata"))}
                  {switchRow("overwrite", uiText("media.options.overwrite"))}
                </SwitchGrid>
              </>
            )}
          </SectionCard>

          {pr ? (
            <SectionCard>
              <MediaCommandPanel
                pr
                expertText={null}
                preview={null}
                previewError={null}
                onEnterExpert={() => {}}
                onExitExpert={() => {}}
                onExpertTextChange={() => {}}
              />
            </SectionCard>
          ) : (
            <AdvancedCommandSection
              title={uiText("media.advancedTitle")}
              open={advancedShownOpen}
              onToggle={() => setAdvancedOpen(!advancedShownOpen)}
              command={command}
              expertBadge={uiText("media.expertModeBadge")}
              panel={
                <MediaCommandPanel
                  pr={false}
                  expertText={expertText}
                  preview={preview}
                  previewError={previewError}
                  onEnterExpert={command.enterExpert}
                  onExitExpert={() => command.setExpertText(null)}
                  onExpertTextChange={(text) => command.setExpertText(text)}
                />
              }
            >
              {!expert && (
                <>
                  <FieldGroup title={uiText("media.group.video")}>
                    <div className="grid grid-cols-1 gap-4 sm:grid-cols-3">
                      {textField("width", "media.fields.scaleWidth", "media.fields.keepEmpty")}
                      {textField("height", "media.fields.scaleHeight", "media.fields.keepEmpty")}
                      {textField("frameRate", "media.fields.frameRate")}
                      {numberField("speed", "media.fields.speed", 0.25)}
                      <FieldRow label={uiText("media.fields.rotation")} htmlFor={fid("rotation")}>
                        <SelectField
                          id={fid("rotation")}
                          value={form.rotation}
                          onChange={(v) => update({ rotation: v })}
                          options={rotations.map((r) => ({
                            value: r.value,
                            label: r.textKey ? uiText(r.textKey) : (r.literal ?? r.value),
                          }))}
                        />
                      </FieldRow>
                      {textField("crop", "media.fields.crop", "media.fields.cropHint")}
                    </div>
                    <SwitchGrid columns={3}>
                      {switchRow("deinterlace", uiText("media.fields.deinterlace"))}
                      {switchRow("flipHorizontal", uiText("media.fields.flipHorizontal"))}
                      {switchRow("flipVertical", uiText("media.fields.flipVertical"))}
                    </SwitchGrid>
                  </FieldGroup>
                  <FieldGroup title={uiText("media.group.encoding")}>
                    <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
                      {textField("videoBitrate", "media.fields.videoBitrate", "media.fields.videoBitrateHint")}
                      <FieldRow label="CRF" htmlFor={fid("crf")}>
                        <TextInput
                          id={fid("crf")}
                          value={form.crf ?? ""}
                          onChange={(e) => update({ crf: e.target.value })}
                        />
                      </FieldRow>
                    </div>
                    <SwitchGrid columns={3}>{switchRow("fastStart", "faststart")}</SwitchGrid>
                  </FieldGroup>
                  <FieldGroup title={uiText("media.group.audio")}>
                    <div className="grid grid-cols-1 gap-4 sm:grid-cols-3">
                      {textField("audioBitrate", "media.fields.audioBitrate")}
                      {textField("sampleRate", "media.fields.sampleRate", "media.fields.sampleRateHint")}
                      {textField("volume", "media.fields.volume", "media.fields.volumeHint")}
                    </div>
                    <SwitchGrid columns={3}>
                      {switchRow("loudnessNormalization", uiText("media.fields.loudnessNormalization"))}
                    </SwitchGrid>
                  </FieldGroup>
                </>
              )}
            </AdvancedCommandSection>
          )}
        </SectionTabPanel>

        <MediaInspectionDialog summary={active ? summary : null} onClose={() => setSummary(null)} />
      </PageFrame>
    </div>
  );
}
