import { useEffect, useState } from "react";
import {
  CaretLeftIcon,
  CaretRightIcon,
  FileAudioIcon,
  GlobeSimpleIcon,
  QrCodeIcon,
  type Icon,
} from "@phosphor-icons/react";
import { AppDialog } from "@/components/AppDialog";
import { Button } from "@/components/Button";
import { IconButton } from "@/components/IconButton";
import { readStorage, writeStorage } from "@/lib/storage";
import { uiText } from "@/i18n";

// --- start-up tips -------------------------------------------------------------------------------

export const STARTUP_TIPS_DISMISSED_KEY = "tessary:startup-tips-dismissed";

export function isStartupTipsDismissed(): boolean {
  return readStorage(STARTUP_TIPS_DISMISSED_KEY) !== null;
}

const slides: { icon: Icon; titleKey: string; paragraphs: string[] }[] = [
  {
    icon: QrCodeIcon,
    titleKey: "startup.bilibiliQuality.title",
    paragraphs: ["startup.bilibiliQuality.p1", "startup.bilibiliQuality.p2", "startup.bilibiliQuality.p3"],
  },
  {
    icon: GlobeSimpleIcon,
    titleKey: "startup.proxy.title",
    paragraphs: ["startup.proxy.p1", "startup.proxy.p2", "startup.proxy.p3"],
  },
  { icon: FileAudioIcon, titleKey: "startup.flac.title", paragraphs: ["startup.flac.p1", "startup.flac.p2"] },
];

export function StartupTipsDialog({
  open,
  onClose,
  fallbackFocus,
}: {
  open: boolean;
  onClose(): void;
  /** Where the focus goes when the tips close and nothing held it before they opened. */
  fallbackFocus?: () => HTMLElement | null | undefined;
}) {
  const [index, setIndex] = useState(0);

  // The dialog's content mounts when it opens: the pager starts again at the first tip. Its slides
  // are as wide as the pager itself, so there is nothing to measure.
  useEffect(() => {
    if (open) setIndex(0);
  }, [open]);

  const dismiss = () => {
    writeStorage(STARTUP_TIPS_DISMISSED_KEY, "1");
    onClose();
  };
  const last = slides.length - 1;
  const prev = () => setIndex((i) => Math.max(0, i - 1));
  const next = () => setIndex((i) => Math.min(last, i + 1));

  return (
    <AppDialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={uiText("startup.title")}
      description={uiText("startup.description")}
      size="md"
      fallbackFocus={fallbackFocus}
      footer={
        <div className="flex w-full items-center justify-between">
          <IconButton
            label={uiText("startup.prev")}
            icon={<CaretLeftIcon size={18} />}
            variant="outline"
            disabled={index === 0}
            onClick={prev}
          />
          <div className="flex items-center gap-3">
            <div className="flex gap-1.5" aria-hidden>
              {slides.map((_, i) => (
                <span
                  key={i}
                  className={`h-1.5 rounded-full transition-all ${i === index ? "w-4 bg-primary" : "w-1.5 bg-muted-foreground/40"}`}
                />
              ))}
            </div>
            {index === last && (
              <Button variant="secondary" size="sm" onClick={dismiss}>
                {uiText("startup.dismiss")}
              </Button>
            )}
          </div>
          <IconButton
            label={uiText("startup.next")}
            icon={<CaretRightIcon size={18} />}
            variant="outline"
            disabled={index === last}
            onClick={next}
          />
        </div>
      }
    >
      <div className="overflow-hidden">
        <div
          className="flex transition-transform duration-300 ease-[var(--ease-app)] motion-reduce:transition-none"
          style={{ transform: `translateX(-${index * 100}%)` }}
        >
          {slides.map(({ icon: SlideIcon, titleKey, paragraphs }, i) => (
            <section
              key={titleKey}
              aria-hidden={i !== index}
              inert={i !== index}
              className="h-[240px] min-w-0 shrink-0 grow-0 basis-full overflow-y-auto pr-1"
              data-slide={i}
            >
              <div className="flex items-center gap-3">
                <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-accent text-accent-foreground">
                  <SlideIcon size={22} weight="duotone" />
                </span>
                <h3 className="text-[15px] font-semibold">{uiText(titleKey)}</h3>
              </div>
              <div className="mt-3 flex flex-col gap-2.5 text-[13.5px] leading-[1.65] text-foreground/85">
                {paragraphs.map((key) => (
                  <p key={key}>{uiText(key)}</p>
                ))}
              </div>
            </section>
          ))}
        </div>
      </div>
    </AppDialog>
  );
}

// --- close guard ---------------------------------------------------------------------------------

export interface CloseGuardDialogProps {
  open: boolean;
  count: number;
  busy: boolean;
  onCancel(): void;
  onMinimize(): void;
  onExit(): void;
}

export function CloseGuardDialog({ open, count, busy, onCancel, onMinimize, onExit }: CloseGuardDialogProps) {
  return (
    <AppDialog
      open={open}
      onOpenChange={(o) => {
        if (!o && !busy) onCancel();
      }}
      size="sm"
      title={uiText("app.closeGuard.title")}
      description={uiText("app.closeGuard.description", { count })}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel} disabled={busy}>
            {uiText("app.closeGuard.cancel")}
          </Button>
          <Button variant="outline" onClick={onMinimize} disabled={busy}>
            {uiText("app.closeGuard.minimize")}
          </Button>
          <Button variant="destructive" onClick={onExit} loading={busy}>
            {uiText("app.closeGuard.exit")}
          </Button>
        </>
      }
    />
  );
}

// --- loading screen ------------------------------------------------------------------------------

export function LoadingScreen() {
  return (
    <div className="flex h-full w-full items-center justify-center bg-background" aria-busy="true">
      <div className="flex gap-2">
        {[0, 1, 2, 3, 4].map((i) => (
          <span
            key={i}
            className="tsy-loading-dot h-2.5 w-2.5 rounded-full bg-primary"
            style={{ animationDelay: `${i * 100}ms` }}
          />
        ))}
      </div>
    </div>
  );
}
