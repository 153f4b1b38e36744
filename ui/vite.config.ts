import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { en } from "./src/i18n/en";
import { zh } from "./src/i18n/zh";
import { staticFrameHtml } from "./src/shell/staticFrame";

// The page's first document already holds the application frame and its texts.
const staticFrame = (): Plugin => ({
  name: "tessary-static-frame",
  transformIndexHtml: (html) =>
    html.replace('<div id="root"></div>', `<div id="root">${staticFrameHtml(zh, en)}</div>`),
});

// The built page loads its script from the first document's inline script, after the first frame is
// painted (see index.html): the bundle's own script element goes, and its path goes there.
const scriptAfterFirstPaint = (): Plugin => ({
  name: "tessary-script-after-first-paint",
  apply: "build",
  transformIndexHtml: {
    order: "post",
    handler: (html) => {
      let bundle = "";
      const page = html.replace(/<script type="module" crossorigin src="([^"]+)"><\/script>\s*/, (_, src: string) => {
        bundle = src;
        return "";
      });
      if (!bundle || !page.includes('s.src = "/src/main.tsx";'))
        throw new Error("index.html: the bundle's script element or its loader is missing");
      return page.replace('s.src = "/src/main.tsx";', `s.src = ${JSON.stringify(bundle)};`);
    },
  },
});

// Every icon of @phosphor-icons/react carries its drawing in all six weights; the pages draw only
// these, so the others are left out of the script (a page that asks for another weight fails the
// build rather than drawing nothing).
const ICON_WEIGHTS = ["regular", "fill", "bold", "duotone"];
const UNUSED_ICON_WEIGHTS = ["thin", "light"];

// Blanks the `["weight", drawing]` entries of a weights map in an icon's module: every other
// character keeps its place, so the module's source map stays true.
export function dropIconWeights(code: string, weights: readonly string[]): string {
  let out = code;
  for (const weight of weights) {
    const start = out.search(new RegExp(`\\[\\s*"${weight}",`));
    if (start < 0) continue;
    let depth = 0;
    let end = start;
    let quote: string | null = null;
    for (; end < out.length; end++) {
      const c = out[end];
      if (quote) {
        if (c === "\\") end++;
        else if (c === quote) quote = null;
      } else if (c === '"' || c === "'" || c === "`") quote = c;
      else if (c === "[" || c === "(" || c === "{") depth++;
      else if (c === "]" || c === ")" || c === "}") {
        if (--depth === 0) break;
      }
    }
    const comma = /^\s*,/.exec(out.slice(end + 1));
    const stop = end + 1 + (comma ? comma[0].length : 0);
    out = out.slice(0, start) + out.slice(start, stop).replace(/[^\n]/g, " ") + out.slice(stop);
  }
  return out;
}

const iconWeights = (): Plugin => ({
  name: "tessary-icon-weights",
  enforce: "pre",
  transform(code, id) {
    if (/@phosphor-icons\/react\/dist\/defs\/[^/]+\.js$/.test(id))
      return { code: dropIconWeights(code, UNUSED_ICON_WEIGHTS), map: null };
    if (id.includes("/src/") && !id.includes("node_modules")) {
      const asked = /weight[=:]\s*\{?\s*["']([a-z]+)["']/g;
      for (const m of code.matchAll(asked))
        if (!ICON_WEIGHTS.includes(m[1])) throw new Error(`${id}: the icon weight "${m[1]}" is not in the script`);
    }
    return null;
  },
});

export default defineConfig({
  plugins: [react(), tailwindcss(), staticFrame(), scriptAfterFirstPaint(), iconWeights()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  base: "/",
  build: {
    // One script, one style sheet, the images as files: nothing inlined, nothing split.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: "es2022",
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // as many workers as ctest reserves for this run; a test's time limit only catches a hang
    maxWorkers: 4,
    minWorkers: 1,
    testTimeout: 30_000,
  },
});
