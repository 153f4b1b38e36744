// The window while a task prints 1,000,000 lines as fast as it can (a fake yt-dlp whose every line
// is a download read-out, so each line is a log event and a progress event):
//   - clicks: real pointer clicks (through the X server) on a probe in the page every 200 ms while
//     the task runs; a click counts as answered when the page has run its handler and painted the
//     next frame. Target: every click answered within 100 ms.
//   - end shown: from the engine's end (the task's finishedAt) to the task card showing "success".
//     Target: within 1 s.
//   - memory: PSS of the window's processes (the program and its WebKit processes) when idle
//     before the task, at its peak, and 30 s after the engine's end. Target: back within 10 % of idle.
// Run after a build, with a display:
//   xvfb-run -a -s "-noreset -screen 0 1920x1080x24" node bench/window-output.mjs [--lines N] [--settle S]
// It uses build/tessary and build/tests/tessary-x11-tool unless TESSARY_WINDOW and TESSARY_X11_TOOL say
// otherwise, and Debian's WebKitWebDriver.
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { comm, mib, numberOption, pssByName, pssSum, pssTotal, sleep, windowProcesses } from "./lib/window.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
process.env.TESSARY_WINDOW ??= path.join(root, "build/tessary");
process.env.TESSARY_X11_TOOL ??= path.join(root, "build/tests/tessary-x11-tool");
const { appReady, invoke, makeHome, startWindow } = await import("../tests/e2e/window/support.mjs");
const run = promisify(execFile);

const LINES = numberOption("lines", 1_000_000);
const SETTLE_S = numberOption("settle", 30);
const IDLE_S = numberOption("idle", 10);


// --- the run -----------------------------------------------------------------------------------------

const home = makeHome();
const marker = path.join(home, "tool-done");
fs.writeFileSync(
  path.join(home, "fake-bin", "yt-dlp"),
  `#!/bin/sh
awk 'BEGIN { for (i = 1; i <= ${LINES}; i++) printf "[download] %5.1f%% of ~ 812.34MiB at  4.56MiB/s ETA 00:%02d (frag %d)\\n", (i % 1000) / 10, i % 60, i }'
code=$?
touch '${marker}'
exit $code
`,
  { mode: 0o755 },
);

const w = await startWindow({ home });
const { driver, pid } = w;
let result;
try {
  await appReady(driver);
  await driver.manage().setTimeouts({ script: 600_000 });
  // The probe: a button over the page that records when its click ran and when the next frame
  // was painted; and the time the task's card first shows "success".
  await driver.executeScript(`
    const probe = document.createElement("button");
    probe.id = "bench-probe";
    probe.textContent = "probe";
    probe.style.cssText = "position: fixed; right: 12px; top: 12px; z-index: 2147483647; width: 60px; height: 28px;";
    window.__bench = { clicks: [], shown: null };
    probe.addEventListener("click", (e) => {
      e.stopPropagation();
      const ran = Date.now();
      requestAnimationFrame(() => requestAnimationFrame(() => window.__bench.clicks.push({ ran, painted: Date.now() })));
    });
    document.body.appendChild(probe);
    new MutationObserver(() => {
      if (window.__bench.shown === null && document.querySelector('[data-task-id][data-status="success"]'))
        window.__bench.shown = Date.now();
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-status"] });`);
  const rect = await driver.executeScript("const r = document.getElementById('bench-probe').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };");

  const processes = windowProcesses(pid);
  await sleep(IDLE_S * 1000);
  const idleBy = pssByName(windowProcesses(pid));
  const idle = pssSum(idleBy);

  const submitted = await invoke(driver, "network_submit", { intent: { type: "manual", data: { argv: ["https://example.com/v"] } } });
  if (!submitted.ok) throw new Error(`submit failed: ${JSON.stringify(submitted)}`);
  const taskId = submitted.value.taskId ?? submitted.value;
  const started = Date.now();

  // Clicks while the task runs, and a little after the tool's end.
  const sent = [];
  let peak = idle;
  let toolDone = null;
  while (toolDone === null || Date.now() - toolDone < 3000) {
    const { stdout } = await run(process.env.TESSARY_X11_TOOL, ["click", String(pid), String(Math.round(rect.x)), String(Math.round(rect.y)), "1"]);
    sent.push(Number(/sent (\d+)/.exec(stdout)[1]));
    peak = Math.max(peak, pssTotal(windowProcesses(pid)));
    if (toolDone === null && fs.existsSync(marker)) toolDone = Date.now();
    if (Date.now() - started > 600_000) throw new Error("the tool did not end within 10 minutes");
    await sleep(200);
  }

  // The page's records, once it shows the end and has answered every click it will get (clicks
  // still queued after two minutes count as unanswered).
  const bench = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const until = Date.now() + 120000;
    const wait = () => {
      const b = window.__bench;
      if ((b.shown !== null && b.clicks.length >= arguments[0]) || Date.now() > until) done(b);
      else setTimeout(wait, 50);
    };
    wait();`, sent.length);
  const tasks = await invoke(driver, "tasks_snapshot", {});
  const task = tasks.value.find((t) => t.id === taskId);
  const engineEnd = Date.parse(task.finishedAt);

  await sleep(Math.max(0, engineEnd + SETTLE_S * 1000 - Date.now()));
  const settledBy = pssByName(windowProcesses(pid));
  const settled = pssSum(settledBy);

  // Each sent click matched with the first answer at or after it.
  const answers = bench.clicks.map((c) => c.painted).sort((a, b) => a - b);
  const latencies = [];
  let next = 0;
  for (const t of sent) {
    while (next < answers.length && answers[next] < t) next++;
    latencies.push(next < answers.length ? answers[next++] - t : Infinity);
  }
  const sorted = latencies.filter(Number.isFinite).sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] ?? null;
  result = {
    lines: LINES,
    status: task.status,
    processes: processes.map(comm),
    clicks: {
      sent: sent.length,
      answered: sorted.length,
      within100ms: sorted.filter((l) => l <= 100).length,
      medianMs: at(0.5),
      p95Ms: at(0.95),
      maxMs: at(1),
    },
    engineRunS: (engineEnd - started) / 1000,
    endShownAfterEngineMs: bench.shown - engineEnd,
    pssMiB: { idle: mib(idle), peak: mib(peak), settled: mib(settled), settledOverIdle: Math.round((settled / idle) * 1000) / 1000 },
    pssByProcessMiB: Object.fromEntries(Object.keys(settledBy).map((k) => [k, { idle: mib(idleBy[k] ?? 0), settled: mib(settledBy[k]) }])),
  };
} finally {
  await w.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
console.log(JSON.stringify(result, null, 2));
