import { cloneElement, isValidElement, useId, useState, type ReactElement, type ReactNode } from "react";
import * as RadixSwitch from "@radix-ui/react-switch";
import {
  ArrowCounterClockwiseIcon,
  CaretRightIcon,
  EyeIcon,
  EyeSlashIcon,
  FolderOpenIcon,
  WarningCircleIcon,
} from "@phosphor-icons/react";
import { cn } from "@/lib/cn";
import { uiText } from "@/i18n";
import { Collapse } from "./Collapse";
import { IconButton } from "./IconButton";
import { TextInput, type TextInputProps } from "./TextInput";
import { Tooltip } from "./Tooltip";

export interface SectionCardProps {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  /** Shown after the title (a count, a badge). */
  badge?: ReactNode;
  action?: ReactNode;
  /** "inline" puts the action right after the badge instead of at the end of the header. */
  actionPlacement?: "end" | "inline";
  open?: boolean;
  onToggle?: () => void;
  children?: ReactNode;
  className?: string;
  bodyClassName?: string;
  id?: string;
}

/** A card with an optional header; with `open` and `onToggle` the header opens and closes the body. */
export function SectionCard({
  icon,
  title,
  description,
  badge,
  action,
  actionPlacement = "end",
  open,
  onToggle,
  children,
  className,
  bodyClassName,
  id,
}: SectionCardProps) {
  const bodyId = useId();
  const collapsible = open !== undefined && onToggle !== undefined;
  if (title === undefined || title === null) {
    return (
      <section id={id} className={cn("rounded-xl bg-background/60 p-4 ring-1 ring-border", bodyClassName, className)}>
        {children}
      </section>
    );
  }
  const heading = (
    <>
      {collapsible && (
        <CaretRightIcon
          size={14}
          weight="bold"
          aria-hidden
          className={cn("shrink-0 text-muted-foreground transition-transform duration-150", open && "rotate-90")}
        />
      )}
      {icon && <span className="flex shrink-0 text-muted-foreground">{icon}</span>}
      <span className="min-w-0">
        <span className="block truncate text-[14px] font-semibold">{title}</span>
        {description && <span className="block text-[12px] font-normal text-muted-foreground">{description}</span>}
      </span>
      {badge}
    </>
  );
  return (
    <section id={id} className={cn("rounded-xl bg-background/60 ring-1 ring-border", className)}>
      <div className="flex min-h-12 items-center gap-2 px-4 py-2">
        {collapsible ? (
          <button
            type="button"
            aria-expanded={open}
            aria-controls={bodyId}
            onClick={onToggle}
            className="flex min-w-0 items-center gap-2 rounded-md py-1 pr-2 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring"
          >
            {heading}
          </button>
        ) : (
          <div className="flex min-w-0 items-center gap-2">{heading}</div>
        )}
        {action && (
          <div className={cn("flex shrink-0 items-center gap-2", actionPlacement === "end" && "ml-auto")}>{action}</div>
        )}
      </div>
      {collapsible ? (
        <Collapse open={!!open} id={bodyId}>
          <div className={cn("px-4 pb-4", bodyClassName)}>{children}</div>
        </Collapse>
      ) : (
        <div className={cn("px-4 pb-4", bodyClassName)}>{children}</div>
      )}
    </section>
  );
}

export interface FieldRowProps {
  label: ReactNode;
  htmlFor?: string;
  description?: ReactNode;
  hint?: ReactNode;
  children: ReactNode;
  className?: string;
}

/** A label (tied to the control when `htmlFor` is given), the control and its hint. */
export function FieldRow({ label, htmlFor, description, hint, children, className }: FieldRowProps) {
  const hintId = useId();
  return (
    <div className={cn("flex flex-col gap-1.5", className)}>
      <label htmlFor={htmlFor} className="text-[13px] font-medium">
        {label}
        {description && (
          <span className="mt-0.5 block text-[12px] font-normal text-muted-foreground">{description}</span>
        )}
      </label>
      {hint && isValidElement(children)
        ? cloneElement(children as ReactElement<{ "aria-describedby"?: string }>, { "aria-describedby": hintId })
        : children}
      {hint && (
        <p id={hintId} className="text-[12px] text-muted-foreground">
          {hint}
        </p>
      )}
    </div>
  );
}

export interface SwitchRowProps {
  label: ReactNode;
  checked: boolean;
  onCheckedChange(checked: boolean): void;
  disabled?: boolean;
  description?: ReactNode;
}

export function SwitchRow({ label, checked, onCheckedChange, disabled = false, description }: SwitchRowProps) {
  const id = useId();
  return (
    <div
      className={cn(
        "flex items-center justify-between gap-3 rounded-lg bg-card px-3 py-2.5 ring-1 ring-border",
        disabled ? "opacity-60" : "cursor-pointer",
      )}
      onClick={(e) => {
        if (disabled || (e.target as HTMLElement).closest("button")) return;
        onCheckedChange(!checked);
      }}
    >
      <label htmlFor={id} className="min-w-0 cursor-[inherit] text-[13px]" onClick={(e) => e.preventDefault()}>
        {label}
        {description && <span className="block text-[12px] text-muted-foreground">{description}</span>}
      </label>
      <RadixSwitch.Root
        id={id}
        checked={checked}
        disabled={disabled}
        onCheckedChange={onCheckedChange}
        className="relative h-5 w-9 shrink-0 rounded-full bg-secondary-hover outline-none transition-colors focus-visible:ring-2 focus-visible:ring-ring data-[state=checked]:bg-primary disabled:cursor-not-allowed"
      >
        <RadixSwitch.Thumb className="block h-4 w-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
      </RadixSwitch.Root>
    </div>
  );
}

const gridColumns = {
  2: "@min-[20rem]:grid-cols-2",
  3: "@min-[30rem]:grid-cols-3",
  4: "@min-[40rem]:grid-cols-4",
} as const;

/** Tiles of switch rows: one column while the grid is narrow, `columns` from its breakpoint on. */
export function SwitchGrid({ columns = 4, children }: { columns?: 2 | 3 | 4; children: ReactNode }) {
  return (
    <div className="@container">
      <div className={cn("grid grid-cols-1 gap-2", gridColumns[columns])} data-columns={columns}>
        {children}
      </div>
    </div>
  );
}

export function FieldGroup({
  title,
  children,
  className,
}: {
  title: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  const id = useId();
  return (
    <div
      role="group"
      aria-labelledby={id}
      className={cn("flex flex-col gap-3 rounded-lg p-3 ring-1 ring-border", className)}
    >
      <div id={id} className="text-[12px] font-semibold uppercase tracking-wider text-muted-foreground">
        {title}
      </div>
      {children}
    </div>
  );
}

/** One flexible control followed by its action buttons. */
export function InputWithActions({ children, actions }: { children: ReactNode; actions: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <div className="min-w-0 flex-1">{children}</div>
      {actions}
    </div>
  );
}

/** A text input shown masked, with a button that shows or hides its content. */
export function SecretInput({ className, disabled, ...rest }: Omit<TextInputProps, "type">) {
  const [shown, setShown] = useState(false);
  const label = uiText(shown ? "common.hideValue" : "common.showValue");
  return (
    <div className={cn("relative", className)}>
      <TextInput
        {...rest}
        disabled={disabled}
        type={shown ? "text" : "password"}
        autoComplete="off"
        className="pr-10"
      />
      <Tooltip label={label}>
        <IconButton
          label={label}
          size="sm"
          variant="ghost"
          disabled={disabled}
          onClick={() => setShown((s) => !s)}
          icon={shown ? <EyeSlashIcon size={16} /> : <EyeIcon size={16} />}
          className="absolute right-0.5 top-1/2 h-8 w-8 -translate-y-1/2"
        />
      </Tooltip>
    </div>
  );
}

export interface OutputDirectoryInputProps {
  value: string;
  placeholder?: string;
  onChange(value: string): void;
  onBrowse(): void;
  resolveDefault?: () => Promise<string | null>;
  disabled?: boolean;
  id?: string;
}

export function OutputDirectoryInput({
  value,
  placeholder,
  onChange,
  onBrowse,
  resolveDefault,
  disabled,
  id,
}: OutputDirectoryInputProps) {
  const restore = async () => {
    if (!resolveDefault) return;
    const folder = await resolveDefault().catch(() => null);
    if (folder) onChange(folder);
  };
  return (
    <InputWithActions
      actions={
        <>
          {resolveDefault && (
            <Tooltip label={uiText("common.restoreDefault")}>
              <IconButton
                label={uiText("common.restoreDefault")}
                disabled={disabled}
                onClick={restore}
                icon={<ArrowCounterClockwiseIcon size={16} />}
              />
            </Tooltip>
          )}
          <Tooltip label={uiText("common.selectOutputDirectory")}>
            <IconButton
              label={uiText("common.selectOutputDirectory")}
              disabled={disabled}
              onClick={onBrowse}
              icon={<FolderOpenIcon size={16} />}
            />
          </Tooltip>
        </>
      }
    >
      <TextInput
        id={id}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
    </InputWithActions>
  );
}

/** A red badge naming the page's missing tools; a click opens the dependencies page. */
export function MissingToolsBadge({ labels, onOpen }: { labels: readonly string[]; onOpen?: () => void }) {
  if (labels.length === 0 || !onOpen) return null;
  return (
    <Tooltip label={uiText("deps.badgeTooltip")}>
      <button
        type="button"
        onClick={onOpen}
        className="inline-flex h-7 items-center gap-1.5 rounded-full bg-destructive/12 px-3 text-[12px] font-semibold text-destructive outline-none ring-1 ring-destructive/25 transition-colors hover:bg-destructive/20 focus-visible:ring-2 focus-visible:ring-ring"
      >
        <WarningCircleIcon size={14} weight="fill" aria-hidden />
        {uiText("deps.missingBadge", { names: labels })}
      </button>
    </Tooltip>
  );
}

/**
 * The bar at the top of a page's scroll area, holding its badge and buttons; shown only while active.
 * Opaque, not a blurred see-through: drawn on the CPU, a backdrop blur over the scroll area made
 * every frame of the page slow.
 */
export function PageActionBar({ active = true, children }: { active?: boolean; children: ReactNode }) {
  if (!active) return null;
  return (
    <div className="sticky top-0 z-10 -mx-8 -mt-6 flex items-center justify-end gap-2 bg-card px-8 py-3">
      {children}
    </div>
  );
}
