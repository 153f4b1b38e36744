// The application frame as plain markup, written into the page's first document at build time so
// that the window paints the sidebar, the work area and their texts before the script has loaded;
// the application replaces it when it first renders. Both languages are in it: the page's inline
// script marks the document with the one the application will choose ("tsy-en"), and with
// "tsy-collapsed" when the sidebar was left folded. It takes no input and holds no control.
import { navItems, sidebarGroups } from "../lib/navigation";

type Texts = Record<string, string>;

const escape = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** One text in both languages; the style sheet shows the document's own. */
function both(key: string, zh: Texts, en: Texts): string {
  return `<span data-boot-zh>${escape(zh[key] ?? key)}</span><span data-boot-en>${escape(en[key] ?? key)}</span>`;
}

function entry(key: string, current: boolean, zh: Texts, en: Texts): string {
  const tone = current ? "bg-sidebar-active text-sidebar-active-foreground" : "text-sidebar-foreground";
  return (
    `<div class="flex h-10 w-full items-center gap-3 rounded-lg px-[10px] text-[14px] font-medium ${tone}">` +
    `<span class="h-5 w-5 shrink-0"></span><span class="tsy-boot-text min-w-0 flex-1 truncate">${both(key, zh, en)}</span></div>`
  );
}

/** The frame with the task center shown, as the application starts. */
export function staticFrameHtml(zh: Texts, en: Texts): string {
  const textKey = new Map(navItems.map((i) => [i.section, i.textKey]));
  const groups = sidebarGroups
    .map((g) => {
      const heading = g.headingKey
        ? `<div class="tsy-boot-text flex h-7 items-end px-[10px] pb-1 text-[11px] font-semibold uppercase tracking-wider text-sidebar-muted">${both(g.headingKey, zh, en)}</div>`
        : "";
      const entries = g.sections.map((s) => entry(textKey.get(s)!, s === "tasks", zh, en)).join("");
      return `<div class="flex flex-col gap-0.5">${heading}${entries}</div>`;
    })
    .join("");
  return (
    `<div class="flex h-full w-full bg-sidebar" data-static-frame aria-busy="true">` +
    `<div class="tsy-boot-nav flex h-full w-60 shrink-0 flex-col bg-sidebar text-sidebar-foreground">` +
    `<div class="flex h-14 items-center gap-2 px-3"><span class="tsy-boot-text min-w-0 flex-1 truncate pl-[6px] text-[20px] font-semibold text-title-foreground">Tessary</span><span class="h-10 w-10 shrink-0"></span></div>` +
    `<div class="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 pt-1">${groups}</div>` +
    `<div class="flex flex-col gap-0.5 border-t border-sidebar-border px-3 py-3">${entry("shell.settings", false, zh, en)}</div>` +
    `</div>` +
    `<div class="my-2 mr-2 flex min-w-0 flex-1 flex-col rounded-xl border border-border bg-card p-1 text-card-foreground">` +
    `<div class="min-h-0 flex-1 overflow-y-auto bg-card">` +
    `<div class="flex min-h-full flex-col gap-5 px-8 py-6"><div class="flex min-h-9 items-center justify-between gap-4">` +
    `<div class="text-[22px] font-semibold tracking-tight">${both("nav.tasks", zh, en)}</div></div></div>` +
    `</div></div></div>`
  );
}
