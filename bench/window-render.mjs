// The window's drawing where only software GL exists: WebKit's CPU rendering (what the program
// chooses there) against its GPU rendering on Mesa's software rasterizer, in the same run.
//   - first paint: from asking WebDriver for a session (which starts the program) to the page's
//     first contentful paint, and from the page's navigation to it;
//   - page switches: a click on a sidebar entry to the second frame painted after the new page
//     shows, for every primary page in turn.
// Each mode starts the window --windows times (default 5) and prints medians and the ratios of
// CPU to GPU. Run after a build, with a display:
//   xvfb-run -a -s "-noreset -screen 0 1920x1080x24" node bench/window-render.mjs [--windows N] [--rounds R]
// It uses build/tessary unless TESSARY_WINDOW says otherwise, and Debian's WebKitWebDriver. The
// modes are set through WEBKIT_SKIA_ENABLE_CPU_RENDERING, which the program leaves as it finds it.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { SECTIONS, median, numberOption, round1, switchTo } from "./lib/window.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.TESSARY_WINDOW ??= path.join(root, "build/tessary");
process.env.TESSARY_X11_TOOL ??= path.join(root, "build/tests/tessary-x11-tool");
const { appReady, startWindow, By } = await import("../tests/e2e/window/support.mjs");

const WINDOWS = numberOption("windows", 5);
const ROUNDS = numberOption("rounds", 3);

async function oneWindow() {
  const asked = Date.now();
  const w = await startWindow();
  const { driver } = w;
  try {
    await appReady(driver);
    const paint = await driver.executeScript(`
      const fcp = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
      return fcp ? { at: performance.timeOrigin + fcp.startTime, sinceNavigation: fcp.startTime } : null;`);
    if (!paint) throw new Error("the page reports no first contentful paint");
    const switches = [];
    for (let r = 0; r < ROUNDS; r++) {
      for (const section of SECTIONS) {
        const times = await switchTo(driver, section);
        switches.push(times.content);
      }
    }
    return { firstPaint: paint.at - asked, firstPaintSinceNavigation: paint.sinceNavigation, switches };
  } finally {
    await w.stop();
  }
}

function summary(runs) {
  const switches = runs.flatMap((r) => r.switches).sort((a, b) => a - b);
  return {
    firstPaintMs: round1(median(runs.map((r) => r.firstPaint))),
    firstPaintSinceNavigationMs: round1(median(runs.map((r) => r.firstPaintSinceNavigation))),
    pageSwitchMs: round1(median(switches)),
    pageSwitchP95Ms: round1(switches[Math.floor(0.95 * switches.length)] ?? null),
  };
}

// The modes take turns, so that the machine's load falls on both alike.
const runs = { gpu: [], cpu: [] };
for (let i = 0; i < WINDOWS; i++) {
  for (const m of ["gpu", "cpu"]) {
    process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = m === "cpu" ? "1" : "0";
    runs[m].push(await oneWindow());
  }
}
const gpu = summary(runs.gpu);
const cpu = summary(runs.cpu);
const ratio = (k) => (cpu[k] !== null && gpu[k] ? Math.round((cpu[k] / gpu[k]) * 100) / 100 : null);
console.log(
  JSON.stringify(
    {
      windows: WINDOWS,
      switchesPerWindow: ROUNDS * SECTIONS.length,
      gpu,
      cpu,
      cpuOverGpu: {
        firstPaint: ratio("firstPaintMs"),
        firstPaintSinceNavigation: ratio("firstPaintSinceNavigationMs"),
        pageSwitch: ratio("pageSwitchMs"),
        pageSwitchP95: ratio("pageSwitchP95Ms"),
      },
    },
    null,
    2,
  ),
);
