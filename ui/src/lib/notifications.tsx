import type { CSSProperties, ReactNode } from "react";
import { toast, type ExternalToast } from "sonner";
import { CheckCircleIcon, InfoIcon, WarningIcon, XCircleIcon } from "@phosphor-icons/react";
import { invoke } from "@/lib/shell";
import type { AppSettings, LanguageChoice } from "@/lib/types";

export type ToastKind = "success" | "warning" | "error" | "info";

export interface NotificationRequest {
  color?: string;
  title?: ReactNode;
  message?: ReactNode;
  autoClose?: boolean | number;
  icon?: ReactNode;
  id?: string | number;
  onClose?: () => void;
  style?: CSSProperties;
  className?: string;
}

interface KindRule {
  kind: ToastKind;
  duration: number;
  token: string;
}

const RULES: Record<string, KindRule> = {
  green: { kind: "success", duration: 3000, token: "--success" },
  teal: { kind: "success", duration: 3000, token: "--success" },
  yellow: { kind: "warning", duration: 5000, token: "--warning" },
  red: { kind: "error", duration: 10000, token: "--destructive" },
  blue: { kind: "info", duration: 4000, token: "--info" },
};

export function kindRule(color: string | undefined): KindRule {
  return RULES[color ?? "blue"] ?? RULES.blue;
}

/** The toast's duration in ms, or Infinity when it stays until closed. */
export function toastDuration(request: NotificationRequest): number {
  const { autoClose } = request;
  if (typeof autoClose === "number") return autoClose;
  if (autoClose === true) return 4000;
  if (autoClose === false) return Infinity;
  return kindRule(request.color).duration;
}

export function toastStyle(request: NotificationRequest): CSSProperties | undefined {
  if (request.icon !== undefined) return request.style;
  return { ...request.style, borderLeft: `2px solid var(${kindRule(request.color).token})` };
}

function kindIcon(kind: ToastKind, token: string): ReactNode {
  const props = { size: 20, weight: "fill" as const, color: `var(${token})` };
  switch (kind) {
    case "success":
      return <CheckCircleIcon {...props} />;
    case "warning":
      return <WarningIcon {...props} />;
    case "error":
      return <XCircleIcon {...props} />;
    default:
      return <InfoIcon {...props} />;
  }
}

/** Everything sonner is given for one request. */
export function toastRequest(request: NotificationRequest): {
  kind: ToastKind;
  title: ReactNode;
  options: ExternalToast;
} {
  const rule = kindRule(request.color);
  const hasTitle = request.title !== undefined && request.title !== null && request.title !== "";
  const options: ExternalToast = {
    duration: toastDuration(request),
    icon: request.icon !== undefined ? request.icon : kindIcon(rule.kind, rule.token),
    style: toastStyle(request),
    className: request.className,
    description: hasTitle ? request.message : undefined,
  };
  if (request.id !== undefined) options.id = request.id;
  if (request.onClose) {
    const onClose = request.onClose;
    options.onDismiss = () => onClose();
    options.onAutoClose = () => onClose();
  }
  return { kind: rule.kind, title: hasTitle ? request.title : (request.message ?? ""), options };
}

export const notifications = {
  show(request: NotificationRequest): string | number {
    const { kind, title, options } = toastRequest(request);
    return toast[kind](title, options);
  },
  hide(id: string | number): void {
    toast.dismiss(id);
  },
};

/** Shows a rejected command's text unchanged in a red toast without a title. */
export function showFailure(error: unknown): void {
  notifications.show({ color: "red", message: String(error) });
}

export function setLanguageCommand(language: LanguageChoice): Promise<AppSettings> {
  return invoke<AppSettings>("set_language", { language });
}

export function shutdownApp(): Promise<void> {
  return invoke("shutdown_app", {}).then(() => undefined);
}
