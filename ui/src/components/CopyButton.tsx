import { useEffect, useRef, useState } from "react";
import { CheckIcon, CopyIcon } from "@phosphor-icons/react";
import { uiText } from "@/i18n";
import { IconButton } from "./IconButton";
import { Tooltip } from "./Tooltip";

export const COPIED_MS = 2000;

/** Copies the text; a success shows a check mark and "Copied" for two seconds. */
export function CopyButton({ text, label, disabled }: { text: string; label: string; disabled?: boolean }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    if (timer.current) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  };
  const tooltip = copied ? uiText("common.copied") : label;
  return (
    <Tooltip label={tooltip}>
      <IconButton
        label={label}
        size="sm"
        variant="ghost"
        disabled={disabled}
        data-copied={copied || undefined}
        onClick={copy}
        icon={copied ? <CheckIcon size={16} weight="bold" className="text-success" /> : <CopyIcon size={16} />}
      />
    </Tooltip>
  );
}
