// The window beside a minimal WebKitGTK window of our own (bench/minimal_window.c: the same web-view
// settings and rendering choice, one static page with a sidebar and seven sections), in one run:
//   - first content: from asking WebDriver for a session (which starts the program) to the page's
//     first contentful paint; for the program also to the frame's sidebar painted and to the
//     start-up tips painted with their text;
//   - page switches: a click on a sidebar entry to the second frame painted after the new page's
//     own heading (or first control) is visible, and beside it to the second frame after the entry
//     shows as the current page (the same in-page measure on both), every section in turn, with no
//     stored tasks and with --tasks stored ones (default 2,000);
//   - the work of a page switch: CPU time of all the window's processes over the switches, per
//     switch (steadier than the times on a loaded machine, and it counts the frames painted after
//     the measure too);
//   - memory: PSS of all the window's processes (the program and its WebKit processes) after
//     --idle seconds of rest (default 10).
// The three kinds take turns, --windows times (default 3), and the figures are medians with
// the program's over the minimal window's. With TESSARY_BASELINE_WINDOW (another build of the
// program, say main's), that build takes its turns too, with and without history, and is
// reported beside. Run after a build, with a display:
//   xvfb-run -a -s "-noreset -screen 0 1920x1080x24" node bench/window-figures.mjs [--windows N] [--rounds R]
//     [--tasks N] [--idle S]
// It uses build/tessary and build/bench/minimal-window unless TESSARY_WINDOW and
// TESSARY_MINIMAL_WINDOW say otherwise, and Debian's WebKitWebDriver.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { SECTIONS, cpuMs, median, mib, numberOption, pssByName, round1, sleep, switchTo, windowProcesses } from "./lib/window.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
process.env.TESSARY_WINDOW ??= path.join(root, "build/tessary");
process.env.TESSARY_X11_TOOL ??= path.join(root, "build/tests/tessary-x11-tool");
const minimalBinary = process.env.TESSARY_MINIMAL_WINDOW ?? path.join(root, "build/bench/minimal-window");
const baselineBinary = process.env.TESSARY_BASELINE_WINDOW;
const { Key, makeHome, startWindow } = await import("../tests/e2e/window/support.mjs");

const WINDOWS = numberOption("windows", 3);
const ROUNDS = numberOption("rounds", 3);
const TASKS = numberOption("tasks", 2000);
const IDLE_S = numberOption("idle", 10);

const ratio = (a, b) => (a !== null && b ? Math.round((a / b) * 100) / 100 : null);

// --- the minimal window's page: a sidebar and seven sections, all in the first document ------------

const STATIC_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Tessary</title>
<style>
  html, body { margin: 0; height: 100%; font: 14px system-ui, sans-serif; background: #f5f5f7; color: #1d1d20; }
  body { display: flex; }
  nav { width: 220px; padding: 12px; display: flex; flex-direction: column; gap: 4px; }
  nav button { text-align: left; padding: 8px 12px; border: 0; border-radius: 8px; background: none; font: inherit; }
  nav button[aria-current="page"] { background: #e4e4ea; font-weight: 600; }
  main { flex: 1; margin: 8px 8px 8px 0; padding: 24px; border-radius: 12px; background: #fff; overflow-y: auto; }
  section[hidden] { display: none; }
  label { display: block; margin: 12px 0 4px; } input { width: 60%; padding: 6px; }
</style></head>
<body>
<nav aria-label="Sections">
${SECTIONS.map((s, i) => `  <button data-section="${s}"${i === SECTIONS.length - 1 ? ' aria-current="page"' : ""}>${s}</button>`).join("\n")}
</nav>
<main>
${SECTIONS.map(
  (s, i) => `  <section data-page="${s}"${i === SECTIONS.length - 1 ? "" : " hidden"}><h1>${s}</h1>
    ${Array.from({ length: 6 }, (_, j) => `<label>Field ${j + 1} of ${s}</label><input value="${s} ${j + 1}">`).join("")}
    <p>${"A paragraph of text on the page, as a form's help would say it. ".repeat(4)}</p></section>`,
).join("\n")}
</main>
<script>
  for (const b of document.querySelectorAll("nav button"))
    b.addEventListener("click", () => {
      for (const o of document.querySelectorAll("nav button"))
        if (o === b) o.setAttribute("aria-current", "page");
        else o.removeAttribute("aria-current");
      for (const p of document.querySelectorAll("main section")) p.hidden = p.dataset.page !== b.dataset.section;
    });
</script>
</body></html>
`;

// --- stored tasks ----------------------------------------------------------------------------------

const SCHEMA = `CREATE TABLE tasks (id TEXT PRIMARY KEY, feature TEXT NOT NULL, pool TEXT NOT NULL, title TEXT NOT NULL,
status TEXT NOT NULL, created_at TEXT NOT NULL, started_at TEXT, finished_at TEXT, tool TEXT NOT NULL, tool_version TEXT,
argv_redacted TEXT NOT NULL, working_dir TEXT, output_paths TEXT NOT NULL, exit_code INTEGER, log_path TEXT, intent TEXT NOT NULL);
PRAGMA user_version = 1;`;
const q = (v) => (v === null ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replaceAll("'", "''")}'`);

// tasks.db in the home's application-data folder, as a previous run would have left it
function seedTasks(home, n) {
  const dir = path.join(home, ".local/share/org.corvel.tessary");
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const statuses = ["success", "success", "success", "failed", "canceled", "interrupted"];
  const features = ["network", "bilibili", "aria2", "media", "music"];
  const now = Date.now();
  const rows = [];
  for (let i = 0; i < n; i++) {
    const at = new Date(now - (i < 40 ? i * 60000 : 86400000 * (1 + (i * 12) / n))).toISOString().replace(/\.\d+Z$/, "Z");
    const values = [
      `${String(i).padStart(8, "0")}-7b1e-4a7b-9d2f-${String(i).padStart(12, "0")}`,
      features[i % features.length], "download", `Stored task ${i} — ${"a fairly long title of a downloaded video ".repeat(1 + (i % 3))}`,
      statuses[i % statuses.length], at, at, at, "yt-dlp", null, JSON.stringify(["--newline", "https://example.com/v"]), null,
      JSON.stringify(i % 2 ? [`/out/${i}`] : []), 0, null, JSON.stringify({ type: "form", data: { url: "https://example.com/v" } }),
    ];
    rows.push(`INSERT INTO tasks VALUES (${values.map(q).join(", ")});`);
  }
  execFileSync("sqlite3", [path.join(dir, "tasks.db")], { input: `${SCHEMA}\nBEGIN;\n${rows.join("\n")}\nCOMMIT;\n` });
}

// --- one window ------------------------------------------------------------------------------------

// By section: the times to the new page's content, and to the sidebar entry shown as current.
async function switchTimes(driver) {
  const switches = {};
  const current = {};
  for (let r = 0; r < ROUNDS; r++) {
    for (const section of SECTIONS) {
      const times = await switchTo(driver, section);
      (switches[section] ??= []).push(times.content);
      (current[section] ??= []).push(times.current);
    }
  }
  return { switches, current };
}

const paintOf = (driver) =>
  driver.executeScript(`
    const fcp = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
    return fcp ? performance.timeOrigin + fcp.startTime : null;`);

async function oneWindow(kind) {
  const home = makeHome();
  try {
    if (kind === "minimal") {
      const page = path.join(home, "page.html");
      fs.writeFileSync(page, STATIC_PAGE);
      fs.writeFileSync(path.join(home, "run-tessary"), `#!/bin/sh\n'${minimalBinary}' "$@" '${page}'\n`, { mode: 0o755 });
    } else if (kind.startsWith("baseline")) {
      fs.writeFileSync(path.join(home, "run-tessary"), `#!/bin/sh\n'${baselineBinary}' "$@"\n`, { mode: 0o755 });
    }
    if (/history$/i.test(kind)) seedTasks(home, TASKS);
    // The program records when its frame and tips first painted, from the first script on.
    const asked = Date.now();
    const w = await startWindow({ home });
    const { driver, pid } = w;
    try {
      let tips = null;
      if (kind === "minimal") {
        await driver.wait(async () => (await driver.executeScript("return document.readyState === 'complete'")) === true, 30000);
      } else {
        await driver.wait(async () => driver.executeScript("return !!document.querySelector('[role=\"dialog\"] [data-slide] p')"), 30000, "no tips");
        tips = Date.now() - asked;
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await driver.wait(async () => driver.executeScript("return !document.querySelector('[role=\"dialog\"]')"), 30000, "the tips stay");
      }
      const fcp = await paintOf(driver);
      const before = cpuMs(windowProcesses(pid));
      const { switches, current } = await switchTimes(driver);
      // the frames painted after the last measure belong to the switches too
      await sleep(1000);
      const switchCpu = (cpuMs(windowProcesses(pid)) - before) / (ROUNDS * SECTIONS.length);
      await sleep(IDLE_S * 1000);
      const pss = pssByName(windowProcesses(pid));
      return { firstContent: fcp === null ? null : fcp - asked, tips, switches, current, switchCpu, pss };
    } finally {
      await w.stop();
    }
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const KINDS = ["minimal", "empty", "history", ...(baselineBinary ? ["baselineEmpty", "baselineHistory"] : [])];
const runs = Object.fromEntries(KINDS.map((k) => [k, []]));
for (let i = 0; i < WINDOWS; i++) for (const kind of KINDS) runs[kind].push(await oneWindow(kind));

function summary(list) {
  const all = list.flatMap((r) => Object.values(r.switches).flat());
  const total = (p) => Object.values(p).reduce((a, b) => a + b, 0);
  const bySection = {};
  for (const s of SECTIONS) bySection[s] = round1(median(list.flatMap((r) => r.switches[s] ?? [])));
  return {
    firstContentMs: round1(median(list.map((r) => r.firstContent))),
    tipsWithTextMs: round1(median(list.map((r) => r.tips))),
    pageSwitchMs: round1(median(all)),
    pageSwitchEntryCurrentMs: round1(median(list.flatMap((r) => Object.values(r.current).flat()))),
    pageSwitchMaxMs: round1(Math.max(...all)),
    pageSwitchBySectionMs: bySection,
    pageSwitchCpuMs: round1(median(list.map((r) => r.switchCpu))),
    pssMiB: mib(median(list.map((r) => total(r.pss)))),
    pssByProcessMiB: Object.fromEntries(Object.keys(list[0].pss).map((k) => [k, mib(median(list.map((r) => r.pss[k] ?? 0)))])),
  };
}
const minimal = summary(runs.minimal);
const empty = summary(runs.empty);
const history = summary(runs.history);
const baseline = baselineBinary
  ? { binary: baselineBinary, program: summary(runs.baselineEmpty), programWithHistory: summary(runs.baselineHistory) }
  : undefined;
const over = (s) => ({
  firstContent: ratio(s.firstContentMs, minimal.firstContentMs),
  pageSwitch: ratio(s.pageSwitchMs, minimal.pageSwitchMs),
  pageSwitchEntryCurrent: ratio(s.pageSwitchEntryCurrentMs, minimal.pageSwitchEntryCurrentMs),
  pageSwitchCpu: ratio(s.pageSwitchCpuMs, minimal.pageSwitchCpuMs),
  pss: ratio(s.pssMiB, minimal.pssMiB),
});
console.log(
  JSON.stringify(
    {
      windows: WINDOWS,
      switchesPerWindow: ROUNDS * SECTIONS.length,
      storedTasks: TASKS,
      minimal,
      program: empty,
      programWithHistory: history,
      overMinimal: { program: over(empty), programWithHistory: over(history) },
      ...(baseline && {
        baseline: {
          ...baseline,
          overMinimal: { program: over(baseline.program), programWithHistory: over(baseline.programWithHistory) },
        },
      }),
    },
    null,
    2,
  ),
);
