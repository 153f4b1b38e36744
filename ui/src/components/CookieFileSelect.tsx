import * as Select from "@radix-ui/react-select";
import {
  CaretDownIcon,
  CheckCircleIcon,
  CheckIcon,
  FileArrowUpIcon,
  PlusIcon,
  QuestionIcon,
  ShieldCheckIcon,
  XCircleIcon,
  XIcon,
} from "@phosphor-icons/react";
import { cn } from "@/lib/cn";
import { COOKIE_HELP_URL } from "@/lib/links";
import { opener } from "@/lib/shell";
import type { CookieFileSetting } from "@/lib/types";
import { uiText } from "@/i18n";
import { IconButton } from "./IconButton";
import { Tooltip } from "./Tooltip";

export const ADD_COOKIE_FILE_VALUE = "__add_cookie_file__";

export type CookieVerification = "valid" | "invalid" | null;

export interface CookieFileOption {
  value: string;
  label: string;
  raw?: boolean;
}

/** The saved files, then the current path when no saved file has it, then "Add cookie file in Settings". */
export function cookieFileOptions(
  value: string,
  saved: readonly CookieFileSetting[],
  canAdd: boolean,
): CookieFileOption[] {
  const options: CookieFileOption[] = saved.map((f) => ({ value: f.path, label: f.alias }));
  if (value !== "" && !saved.some((f) => f.path === value)) options.push({ value, label: value, raw: true });
  if (canAdd) options.push({ value: ADD_COOKIE_FILE_VALUE, label: uiText("common.addCookieFileInSettings") });
  return options;
}

export interface CookieFileSelectProps {
  value: string;
  cookieFiles: readonly CookieFileSetting[];
  onChange(path: string): void;
  onBrowse(): void;
  onAddCookieFile?: () => void;
  verification?: CookieVerification;
  verifying?: boolean;
  onVerify?: () => void;
  disabled?: boolean;
  id?: string;
}

export function CookieFileSelect({
  value,
  cookieFiles,
  onChange,
  onBrowse,
  onAddCookieFile,
  verification = null,
  verifying = false,
  onVerify,
  disabled = false,
  id,
}: CookieFileSelectProps) {
  const options = cookieFileOptions(value, cookieFiles, !!onAddCookieFile);
  const choose = (next: string) => {
    if (next === ADD_COOKIE_FILE_VALUE) {
      onAddCookieFile?.();
      return;
    }
    onChange(next);
  };
  const verifyLabel = uiText(
    verification === "valid"
      ? "network.cookieVerify.valid"
      : verification === "invalid"
        ? "network.cookieVerify.invalid"
        : "network.cookieVerify.action",
  );
  return (
    <div className="flex items-center gap-2">
      <Select.Root value={value} onValueChange={choose} disabled={disabled}>
        <Select.Trigger
          id={id}
          className={cn(
            "flex h-9 min-w-0 flex-1 items-center justify-between gap-2 rounded-md border border-input bg-card px-3 text-left text-sm outline-none",
            "focus-visible:border-primary focus-visible:ring-2 focus-visible:ring-primary/20 disabled:cursor-not-allowed disabled:opacity-60",
            "data-[placeholder]:text-muted-foreground",
          )}
        >
          <span className="min-w-0 truncate">
            <Select.Value placeholder={uiText("common.cookieFilePlaceholder")} />
          </span>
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
              {options.map((option) =>
                option.value === ADD_COOKIE_FILE_VALUE ? (
                  <div key={option.value}>
                    {options.length > 1 && <Select.Separator className="my-1 h-px bg-border" />}
                    <Item value={option.value} icon={<PlusIcon size={14} />}>
                      {option.label}
                    </Item>
                  </div>
                ) : (
                  <Item key={option.value} value={option.value} raw={option.raw}>
                    {option.label}
                  </Item>
                ),
              )}
            </Select.Viewport>
          </Select.Content>
        </Select.Portal>
      </Select.Root>
      {onVerify && (
        <Tooltip label={verifyLabel}>
          <IconButton
            label={verifyLabel}
            disabled={disabled || verifying}
            loading={verifying}
            onClick={onVerify}
            data-verification={verification ?? "none"}
            icon={
              verification === "valid" ? (
                <CheckCircleIcon size={16} weight="fill" className="text-success" />
              ) : verification === "invalid" ? (
                <XCircleIcon size={16} weight="fill" className="text-destructive" />
              ) : (
                <ShieldCheckIcon size={16} />
              )
            }
          />
        </Tooltip>
      )}
      <Tooltip label={uiText("common.cookieHelp")}>
        <IconButton
          label={uiText("common.cookieHelp")}
          disabled={disabled}
          onClick={() => opener.openUrl(COOKIE_HELP_URL).catch(() => {})}
          icon={<QuestionIcon size={16} />}
        />
      </Tooltip>
      <Tooltip label={uiText("common.selectCookieFile")}>
        <IconButton
          label={uiText("common.selectCookieFile")}
          disabled={disabled}
          onClick={onBrowse}
          icon={<FileArrowUpIcon size={16} />}
        />
      </Tooltip>
      {value !== "" && (
        <Tooltip label={uiText("common.clear")}>
          <IconButton
            label={uiText("common.clear")}
            disabled={disabled}
            onClick={() => onChange("")}
            icon={<XIcon size={16} />}
          />
        </Tooltip>
      )}
    </div>
  );
}

function Item({
  value,
  children,
  icon,
  raw,
}: {
  value: string;
  children: string;
  icon?: React.ReactNode;
  raw?: boolean;
}) {
  return (
    <Select.Item
      value={value}
      title={raw ? children : undefined}
      className="relative flex h-8 cursor-default select-none items-center gap-2 rounded-md pl-7 pr-3 text-[13px] outline-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground"
    >
      <Select.ItemIndicator className="absolute left-2 inline-flex">
        <CheckIcon size={13} weight="bold" />
      </Select.ItemIndicator>
      {icon}
      <Select.ItemText>
        <span className={cn("block truncate", raw && "max-w-[28rem] font-mono text-[12px]")}>{children}</span>
      </Select.ItemText>
    </Select.Item>
  );
}
