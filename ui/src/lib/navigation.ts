import type { Icon } from "@phosphor-icons/react";
import {
  FilmSlateIcon,
  GlobeIcon,
  LightningIcon,
  MusicNotesIcon,
  StackIcon,
  TelevisionSimpleIcon,
} from "@phosphor-icons/react";
import type { TaskRecord } from "@/lib/types";
import type { WorkspaceId } from "@/lib/workspaceSessionStore";

export type PrimarySection = "tasks" | "bilibili" | "network" | "aria2" | "media" | "music" | "settings";
export type MediaPage = "pr-compatible" | "transcode" | "remux" | "extract" | "gif" | "image-export";
export type SettingsPage = "general" | "dependencies" | "about";

export type Route =
  | { section: "tasks" }
  | { section: "bilibili" | "network" | "aria2" | "music" }
  | { section: "media"; page: MediaPage }
  | { section: "settings"; page: SettingsPage };

export interface NavItem {
  section: Exclude<PrimarySection, "settings">;
  textKey: string;
  icon: Icon;
}

export const navItems: readonly NavItem[] = [
  { section: "tasks", textKey: "nav.tasks", icon: StackIcon },
  { section: "bilibili", textKey: "nav.bilibili", icon: TelevisionSimpleIcon },
  { section: "network", textKey: "nav.network", icon: GlobeIcon },
  { section: "aria2", textKey: "nav.aria2", icon: LightningIcon },
  { section: "media", textKey: "nav.media", icon: FilmSlateIcon },
  { section: "music", textKey: "nav.music", icon: MusicNotesIcon },
];

export interface SidebarGroup {
  id: "main" | "download" | "tools";
  headingKey: string | null;
  sections: readonly NavItem["section"][];
}

export const sidebarGroups: readonly SidebarGroup[] = [
  { id: "main", headingKey: null, sections: ["tasks"] },
  { id: "download", headingKey: "nav.groups.download", sections: ["bilibili", "network", "aria2"] },
  { id: "tools", headingKey: "nav.groups.tools", sections: ["media", "music"] },
];

export const mediaPages: readonly { page: MediaPage; textKey: string }[] = [
  { page: "pr-compatible", textKey: "nav.media.prCompatible" },
  { page: "transcode", textKey: "nav.media.transcode" },
  { page: "remux", textKey: "nav.media.remux" },
  { page: "extract", textKey: "nav.media.extract" },
  { page: "gif", textKey: "nav.media.gif" },
  { page: "image-export", textKey: "nav.media.imageExport" },
];

export const settingsPages: readonly { page: SettingsPage; textKey: string }[] = [
  { page: "general", textKey: "nav.settings.general" },
  { page: "dependencies", textKey: "nav.settings.dependencies" },
  { page: "about", textKey: "nav.settings.about" },
];

export function isMediaPage(page: unknown): page is MediaPage {
  return mediaPages.some((p) => p.page === page);
}

export function isSettingsPage(page: unknown): page is SettingsPage {
  return settingsPages.some((p) => p.page === page);
}

export function workspaceIdOf(route: Route): WorkspaceId | null {
  switch (route.section) {
    case "bilibili":
    case "network":
    case "aria2":
    case "music":
    case "media":
      return route.section;
    default:
      return null;
  }
}

export function mediaPageForTask(task: TaskRecord): MediaPage {
  const intent = task.intent;
  if (!intent || intent.type === "manual") return "transcode";
  const form = (intent.data ?? {}) as Record<string, unknown>;
  if (form.prCompatible === true) return "pr-compatible";
  switch (form.operation) {
    case "remux":
      return "remux";
    case "transcode":
      return "transcode";
    case "video-extract":
    case "audio":
    case "subtitle-extract":
      return "extract";
    case "thumbnail":
    case "frames":
      return "image-export";
    case "gif":
      return "gif";
    default:
      return "transcode";
  }
}

export function routeForTask(task: TaskRecord): Route {
  if (task.feature === "media") return { section: "media", page: mediaPageForTask(task) };
  return { section: task.feature };
}

export function sameRoute(a: Route, b: Route): boolean {
  return a.section === b.section && ("page" in a ? a.page : null) === ("page" in b ? b.page : null);
}
