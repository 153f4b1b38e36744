import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { XIcon } from "@phosphor-icons/react";
import { IconButton } from "./IconButton";
import { cn } from "@/lib/cn";
import { uiText } from "@/i18n";
import { canTakeFocus, currentFocus, focusIsLost, neighbourOf, tabbablesIn, trackFocus } from "@/lib/focus";

export interface AppDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  size?: "sm" | "md" | "lg";
  closeLabel?: string;
  /** Takes the focus on close when the element that had it before the dialog opened is gone. */
  fallbackFocus?: () => HTMLElement | null | undefined;
  className?: string;
}

const widths = { sm: "w-[420px]", md: "w-[560px]", lg: "w-[760px]" };

export function AppDialog({
  open,
  onOpenChange,
  title,
  description,
  children,
  footer,
  size = "md",
  closeLabel,
  fallbackFocus,
  className,
}: AppDialogProps) {
  const contentRef = useRef<HTMLDivElement | null>(null);
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const setContentRef = useCallback((element: HTMLDivElement | null) => {
    contentRef.current = element;
    setContent(element);
  }, []);
  const footerRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const returnTo = useRef<Element | null>(null);

  useEffect(() => trackFocus(), []);

  // A focused control that becomes disabled (or goes away) hands the focus to a neighbour.
  useEffect(() => {
    if (!content) return;
    // the control focused on opening got the focus before this listens
    let last = content.contains(document.activeElement) ? (document.activeElement as HTMLElement) : null;
    const onFocusIn = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement) last = event.target;
    };
    const observer = new MutationObserver(() => {
      if (!last || canTakeFocus(last)) return;
      if (document.activeElement !== last && !focusIsLost()) return;
      const next = last.isConnected ? neighbourOf(content, last) : null;
      last = null;
      (next ?? content).focus();
    });
    content.addEventListener("focusin", onFocusIn);
    observer.observe(content, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled"] });
    return () => {
      content.removeEventListener("focusin", onFocusIn);
      observer.disconnect();
    };
  }, [content]);

  // The first sensible control: one marked with data-autofocus, else the first of the footer's
  // buttons, else the close button.
  const focusOnOpen = (event: Event) => {
    event.preventDefault();
    const inside = contentRef.current;
    const focused = currentFocus();
    returnTo.current = focused && !inside?.contains(focused) ? focused : null;
    const marked = inside?.querySelector<HTMLElement>("[data-autofocus]");
    const target =
      (canTakeFocus(marked) ? marked : null) ??
      (footerRef.current ? tabbablesIn(footerRef.current)[0] : null) ??
      closeRef.current;
    target?.focus();
  };

  // Back to where the focus was before, unless something else has taken it meanwhile.
  const focusOnClose = (event: Event) => {
    event.preventDefault();
    const before = returnTo.current;
    returnTo.current = null;
    const target = canTakeFocus(before) ? before : fallbackFocus?.();
    if (focusIsLost() && canTakeFocus(target)) (target as HTMLElement).focus();
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/30 backdrop-blur-sm data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=closed]:animate-out data-[state=closed]:fade-out-0" />
        <Dialog.Content
          ref={setContentRef}
          onOpenAutoFocus={focusOnOpen}
          onCloseAutoFocus={focusOnClose}
          className={cn(
            "fixed left-1/2 top-1/2 z-50 flex max-h-[85vh] max-w-[calc(100vw-48px)] -translate-x-1/2 -translate-y-1/2 flex-col",
            "rounded-xl bg-card text-card-foreground shadow-2xl ring-1 ring-border outline-none",
            "data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=open]:zoom-in-95",
            widths[size],
            className,
          )}
        >
          <div className="flex items-start gap-3 px-6 pt-5">
            <div className="min-w-0 flex-1">
              <Dialog.Title className="text-[17px] font-semibold leading-6">{title}</Dialog.Title>
              {description ? (
                <Dialog.Description className="mt-1 text-[13px] text-muted-foreground">
                  {description}
                </Dialog.Description>
              ) : (
                <Dialog.Description className="sr-only">{typeof title === "string" ? title : ""}</Dialog.Description>
              )}
            </div>
            <Dialog.Close asChild>
              <IconButton
                ref={closeRef}
                label={closeLabel ?? uiText("common.close")}
                icon={<XIcon size={16} />}
                variant="ghost"
                size="sm"
                className="-mr-2 -mt-1"
              />
            </Dialog.Close>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">{children}</div>
          {footer && (
            <div ref={footerRef} className="flex items-center justify-end gap-2 border-t border-border px-6 py-3.5">
              {footer}
            </div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
