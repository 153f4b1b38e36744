import { forwardRef, useRef, useState, type RefObject } from "react";
import * as Select from "@radix-ui/react-select";
import { CaretDownIcon, CheckCircleIcon, CheckIcon, QrCodeIcon, SignOutIcon } from "@phosphor-icons/react";
import { AdvancedCommandSection } from "@/components/AdvancedCommandSection";
import { AppDialog } from "@/components/AppDialog";
import { Button } from "@/components/Button";
import { commandPanelLabelKeys, commandPanelLabels } from "@/components/CommandPanel";
import {
  FieldGroup,
  FieldRow,
  MissingToolsBadge,
  OutputDirectoryInput,
  PageActionBar,
  SecretInput,
  SectionCard,
  SwitchGrid,
  SwitchRow,
} from "@/components/FormControls";
import { PageFrame } from "@/components/PageFrame";
import { SegmentedChoice } from "@/components/SegmentedChoice";
import { TextInput } from "@/components/TextInput";
import { SubmitButton } from "@/components/SubmitButton";
import { cn } from "@/lib/cn";
import { defaultDownloadFolder, saveStoredForm } from "@/lib/feature/forms";
import type { FeaturePageProps } from "@/lib/feature/types";
import { useFeatureForm } from "@/lib/feature/useFeatureForm";
import { notifications } from "@/lib/notifications";
import { dialog } from "@/lib/shell";
import { uiText } from "@/i18n";
import { bilibiliPreview, bilibiliSubmit } from "./commands";
import {
  BILIBILI_FORM_KEY,
  bilibiliApis,
  bilibiliModes,
  initialBilibiliState,
  storedBilibiliForm,
  type BilibiliApi,
  type BilibiliForm,
  type BilibiliMode,
  type BilibiliSwitchField,
  type BilibiliTextField,
} from "./form";
import { useBilibiliLoginStore } from "./loginStore";

type Update = <K extends keyof BilibiliForm>(key: K, value: BilibiliForm[K]) => void;

export function BilibiliPage({
  active,
  seed,
  onRetain,
  onSubmitted,
  dependencyLabels,
  onOpenDependencies,
}: FeaturePageProps) {
  const [initial] = useState(() => initialBilibiliState(seed));
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const loginControl = useRef<HTMLButtonElement>(null);

  const { form, update, command, expert, submitting, submit, availability } = useFeatureForm<BilibiliForm>({
    active,
    onRetain,
    onSubmitted,
    initial,
    store: (f) => saveStoredForm(BILIBILI_FORM_KEY, storedBilibiliForm(f)),
    preview: (f) => bilibiliPreview({ type: "form", data: { ...f } }),
    send: bilibiliSubmit,
    queuedText: () => uiText("bilibili.notice.queued"),
  });

  const browseOutput = async () => {
    const chosen = await dialog.open({ directory: true }).catch(() => null);
    if (typeof chosen === "string") update("outputDirectory", chosen);
  };

  const text = (field: BilibiliTextField, label: string, placeholder?: string, hint?: string) => (
    <TextField
      key={field}
      field={field}
      label={label}
      placeholder={placeholder}
      hint={hint}
      form={form}
      update={update}
      disabled={expert}
    />
  );
  const switches = (fields: readonly [BilibiliSwitchField, string][]) => (
    <SwitchGrid columns={4}>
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

  return (
    <div className="min-h-full" data-seed-task={seed?.task.id} data-seed-purpose={seed?.purpose}>
      <PageFrame title={uiText("nav.bilibili")}>
        <PageActionBar active={active}>
          <MissingToolsBadge labels={dependencyLabels} onOpen={onOpenDependencies} />
          <LoginControl control={loginControl} />
          <SubmitButton availability={availability} submitting={submitting} onSubmit={() => void submit()}>
            {uiText("bilibili.actions.addToQueue")}
          </SubmitButton>
        </PageActionBar>

        <SectionCard>
          <div className="flex flex-col gap-4">
            {text("url", uiText("bilibili.fields.url"), uiText("bilibili.fields.urlPlaceholder"))}
            {text("pages", uiText("bilibili.fields.pages"), uiText("bilibili.fields.pagesPlaceholder"))}
            <FieldRow
              label={uiText("common.outputDirectory")}
              htmlFor="bilibili-outputDirectory"
              hint={uiText("bilibili.fields.outputHint")}
            >
              <OutputDirectoryInput
                id="bilibili-outputDirectory"
                value={form.outputDirectory}
                placeholder={uiText("bilibili.fields.outputPlaceholder")}
                onChange={(v) => update("outputDirectory", v)}
                onBrowse={() => void browseOutput()}
                resolveDefault={defaultDownloadFolder}
                disabled={expert}
              />
            </FieldRow>
          </div>
        </SectionCard>

        <AdvancedCommandSection
          title={uiText("bilibili.advanced.title")}
          open={advancedOpen}
          onToggle={() => setAdvancedOpen((o) => !o)}
          command={command}
          labels={commandPanelLabels(commandPanelLabelKeys.bilibili)}
          expertBadge={uiText("bilibili.command.expertBadge")}
        >
          <FieldGroup title={uiText("bilibili.group.content")}>
            {switches([
              ["downloadDanmaku", "bilibili.switch.downloadDanmaku"],
              ["skipSubtitle", "bilibili.switch.skipSubtitle"],
              ["skipCover", "bilibili.switch.skipCover"],
              ["skipAi", "bilibili.switch.skipAi"],
            ])}
            <FieldRow label={uiText("bilibili.fields.mode")} htmlFor="bilibili-mode">
              <ModeSelect id="bilibili-mode" value={form.mode} disabled={expert} onChange={(v) => update("mode", v)} />
            </FieldRow>
            <FieldRow label={uiText("bilibili.fields.api")}>
              <SegmentedChoice<BilibiliApi>
                aria-label={uiText("bilibili.fields.api")}
                value={form.api}
                disabled={expert}
                onChange={(v) => update("api", v)}
                options={bilibiliApis.map((a) => ({ value: a.value, label: a.textKey ? uiText(a.textKey) : a.label }))}
              />
            </FieldRow>
            {text(
              "qualityPriority",
              uiText("bilibili.fields.qualityPriority"),
              uiText("bilibili.fields.qualityPriorityExample"),
              uiText("bilibili.fields.qualityPriorityPlaceholder"),
            )}
            {text(
              "encodingPriority",
              uiText("bilibili.fields.encodingPriority"),
              uiText("bilibili.fields.encodingPriorityPlaceholder"),
            )}
          </FieldGroup>
          <FieldGroup title={uiText("bilibili.group.credential")}>
            <SecretField
              field="cookie"
              label="Cookie"
              hint={uiText("bilibili.advanced.cookieHint")}
              form={form}
              update={update}
              disabled={expert}
            />
            <SecretField
              field="accessToken"
              label="Access Token"
              hint={uiText("bilibili.advanced.accessTokenHint")}
              form={form}
              update={update}
              disabled={expert}
            />
          </FieldGroup>
          <FieldGroup title={uiText("bilibili.group.engine")}>
            {switches([
              ["useMp4box", "bilibili.advanced.useMp4box"],
              ["useAria2c", "bilibili.advanced.useAria2c"],
              ["skipMux", "bilibili.advanced.skipMux"],
              ["multiThread", "bilibili.advanced.multiThread"],
              ["debug", "bilibili.advanced.debug"],
            ])}
            {text("mp4boxPath", uiText("bilibili.advanced.mp4boxPath"))}
            {text("aria2cPath", uiText("bilibili.advanced.aria2cPath"))}
            {text("aria2cArgs", uiText("bilibili.advanced.aria2cArgs"))}
          </FieldGroup>
          <FieldGroup title={uiText("bilibili.group.network")}>
            {switches([
              ["forceHttp", "bilibili.advanced.forceHttp"],
              ["allowPcdn", "bilibili.advanced.allowPcdn"],
              ["forceReplaceHost", "bilibili.advanced.forceReplaceHost"],
            ])}
            {text("userAgent", uiText("bilibili.advanced.userAgent"))}
            {text("uposHost", uiText("bilibili.advanced.uposHost"))}
            {text("host", uiText("bilibili.advanced.host"))}
            {text("epHost", uiText("bilibili.advanced.epHost"))}
            {text("area", uiText("bilibili.advanced.area"), "hk / tw / th")}
            {text("delayPerPage", uiText("bilibili.advanced.delayPerPage"))}
          </FieldGroup>
          <FieldGroup title={uiText("bilibili.group.output")}>
            {switches([
              ["videoAscending", "bilibili.advanced.videoAscending"],
              ["audioAscending", "bilibili.advanced.audioAscending"],
              ["showAll", "bilibili.advanced.showAll"],
              ["hideStreams", "bilibili.advanced.hideStreams"],
              ["saveArchive", "bilibili.advanced.saveArchive"],
            ])}
            {text("language", uiText("bilibili.advanced.language"))}
            {text("filePattern", uiText("bilibili.advanced.filePattern"))}
            {text("multiFilePattern", uiText("bilibili.advanced.multiFilePattern"))}
            {text("configFile", uiText("bilibili.advanced.configFile"))}
          </FieldGroup>
        </AdvancedCommandSection>

        <BilibiliQrDialog active={active} afterLogin={() => loginControl.current} />
      </PageFrame>
    </div>
  );
}

interface FieldProps<F extends BilibiliTextField> {
  field: F;
  label: string;
  placeholder?: string;
  hint?: string;
  form: BilibiliForm;
  update: Update;
  disabled: boolean;
}

function TextField<F extends BilibiliTextField>({
  field,
  label,
  placeholder,
  hint,
  form,
  update,
  disabled,
}: FieldProps<F>) {
  const id = `bilibili-${field}`;
  return (
    <FieldRow label={label} htmlFor={id} hint={hint}>
      <TextInput
        id={id}
        name={field}
        value={form[field]}
        placeholder={placeholder}
        disabled={disabled}
        spellCheck={false}
        onChange={(e) => update(field, e.target.value as BilibiliForm[F])}
      />
    </FieldRow>
  );
}

function SecretField<F extends BilibiliTextField>({ field, label, hint, form, update, disabled }: FieldProps<F>) {
  const id = `bilibili-${field}`;
  return (
    <FieldRow label={label} htmlFor={id} hint={hint}>
      <SecretInput
        id={id}
        name={field}
        value={form[field]}
        disabled={disabled}
        onChange={(e) => update(field, e.target.value as BilibiliForm[F])}
      />
    </FieldRow>
  );
}

function ModeSelect({
  id,
  value,
  disabled,
  onChange,
}: {
  id: string;
  value: BilibiliMode;
  disabled: boolean;
  onChange(v: BilibiliMode): void;
}) {
  return (
    <Select.Root value={value} onValueChange={(v) => onChange(v as BilibiliMode)} disabled={disabled}>
      <Select.Trigger
        id={id}
        className={cn(
          "flex h-9 w-full items-center justify-between gap-2 rounded-md border border-input bg-card px-3 text-left text-sm outline-none",
          "focus-visible:border-primary focus-visible:ring-2 focus-visible:ring-primary/20 disabled:cursor-not-allowed disabled:opacity-60",
        )}
      >
        <Select.Value />
        <Select.Icon>
          <CaretDownIcon size={14} className="text-muted-foreground" />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          position="popper"
          sideOffset={4}
          className="z-50 max-h-72 min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-lg bg-popover text-popover-foreground shadow-lg ring-1 ring-border"
        >
          <Select.Viewport className="p-1">
            {bilibiliModes.map((mode) => (
              <Select.Item
                key={mode.value}
                value={mode.value}
                className="relative flex h-8 cursor-default select-none items-center rounded-md pl-7 pr-3 text-[13px] outline-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground"
              >
                <Select.ItemIndicator className="absolute left-2 inline-flex">
                  <CheckIcon size={13} weight="bold" />
                </Select.ItemIndicator>
                <Select.ItemText>{uiText(mode.textKey)}</Select.ItemText>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}

/** "QR Login" (or "Waiting for scan") while signed out, the sign-out button while signed in. */
function LoginControl({ control }: { control: RefObject<HTMLButtonElement | null> }) {
  const phase = useBilibiliLoginStore((s) => s.phase);
  const loggedIn = useBilibiliLoginStore((s) => s.loggedIn);
  if (loggedIn) return <BilibiliLogoutButton ref={control} afterSignOut={() => control.current} />;
  const start = () => {
    useBilibiliLoginStore
      .getState()
      .start()
      .catch((error) => notifications.show({ color: "red", message: String(error) }));
  };
  return (
    <Button
      ref={control}
      variant="secondary"
      loading={phase === "starting"}
      disabled={phase !== "idle"}
      onClick={start}
      data-login-button={phase}
    >
      {phase !== "starting" && <QrCodeIcon size={16} aria-hidden />}
      {uiText(phase === "running" ? "bilibili.login.waitingScan" : "bilibili.login.qrLogin")}
    </Button>
  );
}

/** `afterSignOut` gives the control that takes the focus when the sign-out removed this button. */
export const BilibiliLogoutButton = forwardRef<HTMLButtonElement, { afterSignOut?: () => HTMLElement | null }>(
  function BilibiliLogoutButton({ afterSignOut }, ref) {
    const [open, setOpen] = useState(false);
    const [busy, setBusy] = useState(false);
    const confirm = async () => {
      setBusy(true);
      try {
        await useBilibiliLoginStore.getState().logout();
        setOpen(false);
      } catch (error) {
        notifications.show({ color: "red", message: String(error) });
      } finally {
        setBusy(false);
      }
    };
    return (
      <>
        <Button
          ref={ref}
          variant="secondary"
          size="sm"
          onClick={() => setOpen(true)}
          className="group hover:bg-destructive/10 hover:text-destructive"
          data-logout-button
        >
          <CheckCircleIcon size={16} weight="fill" className="text-success group-hover:hidden" aria-hidden />
          <SignOutIcon size={16} className="hidden text-destructive group-hover:inline" aria-hidden />
          {uiText("bilibili.login.logout")}
        </Button>
        <AppDialog
          open={open}
          onOpenChange={(next) => {
            if (!next && busy) return;
            setOpen(next);
          }}
          size="sm"
          fallbackFocus={afterSignOut}
          title={uiText("bilibili.login.logoutConfirmTitle")}
          description={uiText("bilibili.login.logoutConfirmBody")}
          footer={
            <>
              <Button variant="outline" onClick={() => setOpen(false)}>
                {uiText("bilibili.login.logoutCancel")}
              </Button>
              <Button variant="destructive" loading={busy} onClick={() => void confirm()} data-logout-confirm>
                {uiText("bilibili.login.logoutConfirm")}
              </Button>
            </>
          }
        />
      </>
    );
  },
);

/** `afterLogin` gives the control that takes the focus when a completed login replaced the QR button. */
export function BilibiliQrDialog({ active, afterLogin }: { active: boolean; afterLogin?: () => HTMLElement | null }) {
  const qrDataUrl = useBilibiliLoginStore((s) => s.qrDataUrl);
  return (
    <AppDialog
      open={active && qrDataUrl !== null}
      onOpenChange={(next) => {
        if (!next) useBilibiliLoginStore.getState().dismissQr();
      }}
      size="sm"
      fallbackFocus={afterLogin}
      title={uiText("bilibili.login.title")}
      description={uiText("bilibili.login.hint")}
    >
      <div className="flex justify-center py-2">
        {qrDataUrl !== null && (
          <img
            src={qrDataUrl}
            alt={uiText("bilibili.login.qrAlt")}
            width={280}
            height={280}
            className="h-[280px] w-[280px] bg-white"
            data-login-qr
          />
        )}
      </div>
    </AppDialog>
  );
}
