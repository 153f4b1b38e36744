import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { applyLanguage, textTables } from "@/i18n";
import { TooltipProvider } from "@/components/Tooltip";
import { Sidebar } from "./Sidebar";
import { sidebarGroups } from "@/lib/navigation";
import { staticFrameHtml } from "./staticFrame";

afterEach(async () => {
  cleanup();
  await applyLanguage("auto");
});

// What a reader sees of a frame in one language: the words in document order.
function shownTexts(root: Element, hidden: string | null): string[] {
  const texts: string[] = [];
  const walk = (node: Node) => {
    if (node instanceof Element && hidden && node.hasAttribute(hidden)) return;
    if (node.nodeType === Node.TEXT_NODE && node.textContent!.trim()) texts.push(node.textContent!.trim());
    node.childNodes.forEach(walk);
  };
  walk(root);
  return texts;
}

describe("the frame in the page's first document", () => {
  it.each([
    ["zh", "data-boot-en"],
    ["en", "data-boot-zh"],
  ] as const)("shows the sidebar the application renders first, in %s", async (language, other) => {
    await applyLanguage(language);
    const app = render(
      <TooltipProvider>
        <Sidebar
          route={{ section: "tasks" }}
          groups={sidebarGroups}
          statuses={{}}
          onNavigate={() => {}}
          onOpenUpdatePage={() => {}}
        />
      </TooltipProvider>,
    );
    const nav = app.container.querySelector("nav")!;
    const frame = document.createElement("div");
    frame.innerHTML = staticFrameHtml(textTables.zh, textTables.en);
    const sidebar = frame.querySelector(".tsy-boot-nav")!;
    expect(shownTexts(sidebar, other)).toEqual(shownTexts(nav, null));
    // the work area opens on the task center
    expect(frame.textContent).toContain(textTables[language]["nav.tasks"]);
    // nothing in it can be mistaken for the application's controls
    expect(frame.querySelectorAll("button, a, input, [data-section], [aria-label]")).toHaveLength(0);
  });
});
