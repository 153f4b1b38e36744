import { useState, type ReactNode } from "react";
import {
  ArrowSquareOutIcon,
  ArrowsClockwiseIcon,
  DownloadSimpleIcon,
  GithubLogoIcon,
  GlobeIcon,
} from "@phosphor-icons/react";
import logo from "@/assets/logo.png";
import organizationLogo from "@/assets/organization_logo.png";
import nerifoldLogo from "@/assets/Nerifold_logo.avif";
import { Button } from "@/components/Button";
import { IconButton } from "@/components/IconButton";
import { Tooltip } from "@/components/Tooltip";
import { checkForUpdateCommand, installUpdateCommand } from "@/lib/appData";
import { notifications } from "@/lib/notifications";
import { opener } from "@/lib/shell";
import { useUpdateStore } from "@/lib/updateStore";
import { currentLanguage, uiText } from "@/i18n";
import packageInfo from "../../../package.json";
import { aboutLinks, credits, STUDIO_NAME } from "./links";

export const appVersion: string = packageInfo.version;

const openLink = (url: string) => {
  opener.openUrl(url).catch((error) => notifications.show({ color: "red", message: String(error) }));
};

function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="rounded-xl bg-background/50 px-5 py-4 ring-1 ring-border">
      {title && (
        <h2 className="mb-3 text-[12px] font-semibold uppercase tracking-wider text-muted-foreground">{title}</h2>
      )}
      {children}
    </section>
  );
}

/** The tooltip and accessible name of the update button. */
export function updateButtonLabel(version: string, downloading: boolean, percent: number | null): string {
  if (!downloading) return uiText("settings.about.updateToVersion", { version });
  return percent === null
    ? uiText("settings.about.downloading")
    : uiText("settings.about.downloadingProgress", { percent });
}

function UpdateControl({ onInstallFailed }: { onInstallFailed: (reason: string | null) => void }) {
  const update = useUpdateStore((s) => s.update);
  const downloading = useUpdateStore((s) => s.downloading);
  const progress = useUpdateStore((s) => s.progress);
  const [checking, setChecking] = useState(false);

  const check = async () => {
    if (checking) return;
    setChecking(true);
    try {
      const info = await checkForUpdateCommand();
      if (info && info.updateAvailable) {
        useUpdateStore.getState().setUpdate(info);
        notifications.show({
          color: "green",
          message: uiText("settings.about.updateFound", { version: info.latestVersion }),
        });
      } else {
        useUpdateStore.getState().setUpdate(null);
        notifications.show({ color: "green", message: uiText("settings.about.upToDate") });
      }
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    const store = useUpdateStore.getState();
    if (!store.update || store.downloading) return;
    store.startDownload();
    onInstallFailed(null);
    try {
      await installUpdateCommand();
    } catch (error) {
      notifications.show({ color: "red", message: String(error) });
      onInstallFailed(String(error));
    } finally {
      useUpdateStore.getState().finishDownload();
    }
  };

  if (update) {
    const label = updateButtonLabel(update.latestVersion, downloading, progress);
    return (
      <span className="inline-flex items-center gap-2">
        <Tooltip label={label}>
          <span className="inline-flex">
            <IconButton
              label={label}
              variant="primary"
              loading={downloading}
              disabled={downloading}
              onClick={install}
              icon={<DownloadSimpleIcon size={18} weight="bold" />}
              data-update-button
            />
          </span>
        </Tooltip>
        {downloading && progress !== null && (
          <span
            data-update-percent
            aria-hidden
            className="min-w-[3.5ch] text-[13px] font-semibold tabular-nums text-primary"
          >
            {progress}%
          </span>
        )}
      </span>
    );
  }
  return (
    <Button variant="outline" size="sm" loading={checking} onClick={check}>
      {!checking && <ArrowsClockwiseIcon size={15} aria-hidden />}
      {uiText("settings.about.checkUpdate")}
    </Button>
  );
}

function LinkButton({ url, children }: { url: string; children: ReactNode }) {
  return (
    <Button variant="outline" size="sm" onClick={() => openLink(url)}>
      {children}
    </Button>
  );
}

/** The closing line: a word to the user, the last one in a colour gradient. */
function Motto() {
  const [lead, last] = currentLanguage() === "zh" ? ["愿每一帧，都", "如你所愿。"] : ["Made with care, for ", "you."];
  return (
    <div className="flex flex-col items-center gap-1 py-6 text-center">
      <p className="text-[17px] font-semibold tracking-tight">
        {lead}
        <span
          data-motto-gradient
          className="bg-gradient-to-r from-(--app-quote-gradient-from) to-(--app-quote-gradient-to) box-decoration-clone bg-clip-text text-transparent"
        >
          {last}
        </span>
      </p>
      <p className="text-[12px] text-muted-foreground">{STUDIO_NAME}</p>
    </div>
  );
}

/** Why the update was not installed, with the release page, where the release can be had by hand. */
function InstallFailure({ reason, releaseUrl }: { reason: string; releaseUrl: string }) {
  return (
    <div
      role="alert"
      data-update-failure
      className="mt-3 flex flex-wrap items-center gap-3 rounded-lg bg-destructive/8 px-3 py-2.5 text-[13px]"
    >
      <p className="min-w-0 flex-1 text-destructive">{reason}</p>
      <LinkButton url={releaseUrl}>
        <ArrowSquareOutIcon size={15} aria-hidden />
        {uiText("settings.about.releasePage")}
      </LinkButton>
    </div>
  );
}

/** Version and updates, the team, the thanks, the credits and the legal notes. */
export function AboutPage() {
  const update = useUpdateStore((s) => s.update);
  const [installFailure, setInstallFailure] = useState<string | null>(null);
  return (
    <div className="flex flex-col gap-4" data-settings-page="about">
      <Card title={uiText("settings.about.title")}>
        <div className="flex flex-wrap items-center gap-4">
          <img src={logo} alt="" className="h-14 w-14 rounded-2xl" draggable={false} />
          <div className="min-w-0 flex-1">
            <div className="text-[20px] font-semibold">Tessary</div>
            <div className="text-[13px] text-muted-foreground" data-app-version>
              v{appVersion}
            </div>
          </div>
          <div className="flex items-center gap-2">
            <LinkButton url={aboutLinks.website}>
              <GlobeIcon size={15} aria-hidden />
              {uiText("settings.about.website")}
            </LinkButton>
            <LinkButton url={aboutLinks.github}>
              <GithubLogoIcon size={15} aria-hidden />
              GitHub
            </LinkButton>
            <UpdateControl onInstallFailed={setInstallFailure} />
          </div>
        </div>
        {installFailure && update && <InstallFailure reason={installFailure} releaseUrl={update.releaseUrl} />}
      </Card>
      <Card title={uiText("settings.about.team")}>
        <div className="flex flex-wrap items-center justify-between gap-4">
          <img src={organizationLogo} alt={STUDIO_NAME} className="h-12 w-auto" draggable={false} />
          <div className="flex items-center gap-2">
            <LinkButton url={aboutLinks.developers}>{uiText("settings.about.teamDevelopers")}</LinkButton>
            <LinkButton url={aboutLinks.aboutStudio}>{uiText("settings.about.teamAboutStudio")}</LinkButton>
          </div>
        </div>
      </Card>
      <Card title={uiText("settings.about.specialThanks")}>
        <div className="flex flex-wrap items-center gap-4">
          <img src={nerifoldLogo} alt="" className="h-12 w-12 rounded-lg invert dark:invert-0" draggable={false} />
          <div className="min-w-0 flex-1">
            <div className="text-[14px] font-semibold">Nerifold</div>
            <div className="text-[13px] text-muted-foreground">{uiText("settings.about.credit.nerifold")}</div>
          </div>
          <LinkButton url={aboutLinks.nerifold}>{uiText("settings.about.nerifoldWebsite")}</LinkButton>
        </div>
      </Card>
      <Card title={uiText("settings.about.credits")}>
        <ul className="flex flex-col divide-y divide-border">
          {credits.map((credit) => {
            const label = uiText("settings.about.openLink", { name: credit.name });
            return (
              <li key={credit.name} className="flex items-center gap-3 py-2.5" data-credit={credit.name}>
                <div className="min-w-0 flex-1">
                  <div className="text-[14px] font-medium">{credit.name}</div>
                  <div className="text-[12.5px] text-muted-foreground">{uiText(credit.noteKey)}</div>
                </div>
                <Tooltip label={label}>
                  <IconButton
                    label={label}
                    size="sm"
                    variant="ghost"
                    onClick={() => openLink(credit.url)}
                    icon={<ArrowSquareOutIcon size={16} />}
                  />
                </Tooltip>
              </li>
            );
          })}
        </ul>
      </Card>
      <Card title={uiText("settings.about.legal")}>
        <div className="flex flex-col gap-1.5 text-[13px] text-muted-foreground">
          <p>{uiText("settings.about.license")}</p>
          <p>{uiText("settings.about.copyright")}</p>
        </div>
      </Card>
      <Motto />
    </div>
  );
}
