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

export default defineConfig({
  plugins: [react(), tailwindcss(), staticFrame(), scriptAfterFirstPaint()],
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
