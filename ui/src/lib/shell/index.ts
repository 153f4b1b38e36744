// The shell's script interface: commands, events, the window, paths, dialogs and the opener.
import { invoke, listen, type UnlistenFn } from "./core";
import { transport } from "./transport";
import { uiText } from "@/i18n";

export { invoke, listen };
export type { ShellEvent, UnlistenFn } from "./core";

const WINDOW = "main";

// The window loads the page again, marked "?restored=1", when its web process ended: the tasks ran
// on and this page rebuilds from them. Read once per load; the mark leaves the address.
function takeRestoredMark(): boolean {
  if (typeof window === "undefined") return false;
  const params = new URLSearchParams(window.location.search);
  if (!params.has("restored")) return false;
  params.delete("restored");
  const query = params.toString();
  window.history.replaceState(
    window.history.state,
    "",
    `${window.location.pathname}${query ? `?${query}` : ""}${window.location.hash}`,
  );
  return true;
}

/** Whether this page replaces one the window lost (its web process ended). */
export const pageRestored: boolean = takeRestoredMark();

/** Whether the page runs inside the native window (drag-and-drop exists only there). */
export function hasNativeShell(): boolean {
  return transport().kind === "window";
}

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export interface DragDropPayload {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
}

export const appWindow = {
  setTheme(value: "light" | "dark" | null): Promise<void> {
    return invoke("plugin:window|set_theme", { label: WINDOW, value }).then(() => undefined);
  },
  minimize(): Promise<void> {
    return invoke("plugin:window|minimize", { label: WINDOW }).then(() => undefined);
  },
  destroy(): Promise<void> {
    return invoke("plugin:window|destroy", { label: WINDOW }).then(() => undefined);
  },
  /** The handler may prevent the close; otherwise the window is destroyed once it has finished. */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return listen<null>("window-close-requested", async () => {
      let prevented = false;
      const event: CloseRequestedEvent = {
        preventDefault: () => {
          prevented = true;
        },
        isPreventDefault: () => prevented,
      };
      try {
        await handler(event);
      } finally {
        if (!prevented) await appWindow.destroy().catch(() => {});
      }
    });
  },
  onDragDrop(handler: (payload: DragDropPayload) => void): Promise<UnlistenFn> {
    return listen<DragDropPayload>("window-drag-drop", (e) => handler(e.payload));
  },
};

export const path = {
  downloadDir(): Promise<string> {
    return invoke<string>("plugin:path|resolve_directory", { directory: "Download" });
  },
  join(...paths: string[]): Promise<string> {
    return invoke<string>("plugin:path|join", { paths });
  },
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The chooser's title in the interface's language when the caller names none (the shell's own is English). */
export function dialogTitle(options: OpenDialogOptions & { save?: boolean }): string {
  if (options.title) return options.title;
  if (options.save) return uiText("dialog.saveTitle");
  if (options.directory) return uiText(options.multiple ? "dialog.openFoldersTitle" : "dialog.openFolderTitle");
  return uiText(options.multiple ? "dialog.openFilesTitle" : "dialog.openFileTitle");
}

export const dialog = {
  open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
    return invoke<string | string[] | null>("plugin:dialog|open", {
      options: { ...options, title: dialogTitle(options) },
    });
  },
  save(options: SaveDialogOptions = {}): Promise<string | null> {
    return invoke<string | null>("plugin:dialog|save", {
      options: { ...options, title: dialogTitle({ ...options, save: true }) },
    });
  },
  message(message: string, options: { title?: string; kind?: string } = {}): Promise<void> {
    return invoke("plugin:dialog|message", { message, ...options }).then(() => undefined);
  },
};

export const opener = {
  openUrl(url: string): Promise<void> {
    return invoke("plugin:opener|open_url", { url }).then(() => undefined);
  },
  openPath(p: string): Promise<void> {
    return invoke("plugin:opener|open_path", { path: p }).then(() => undefined);
  },
  revealItemInDir(p: string | string[]): Promise<void> {
    return invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(p) ? p : [p] }).then(() => undefined);
  },
};
