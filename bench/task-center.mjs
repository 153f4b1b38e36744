// Frame times of the task center with 2,000 stored tasks (seeded into tasks.db) and one task of the
// engine printing 500 lines a second (a Python child queued through the test host's hooks).
// Run by hand after a build:  node bench/task-center.mjs [--seconds 6] [--rate 500] [--tasks 2000]
// Frames are read from Chromium's performance timeline ("long-animation-frame" entries) and from
// requestAnimationFrame intervals in the page.
import { cleanup, closeBrowsers, openApp, startHost } from "../tests/e2e/harness.mjs";
import { startFakeEngine } from "../tests/e2e/fakeEngine.mjs";
import { seededHome } from "../tests/e2e/seed.mjs";
import { readFileSync } from "node:fs";

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const SECONDS = arg("seconds", 6);
const RATE = arg("rate", 500);
const TASKS = arg("tasks", 2000);

const statuses = ["success", "success", "success", "failed", "canceled", "interrupted"];
const features = ["network", "bilibili", "aria2", "media", "music"];
const day = 86400000;

function storedTasks(n) {
  const list = [];
  for (let i = 0; i < n; i++) {
    // a few today, the rest spread over the retention period
    const created = new Date(Date.now() - (i < 40 ? i * 60000 : day + ((i - 40) * 12 * day) / n)).toISOString();
    const id = `${String(i).padStart(8, "0")}-7b1e-4a7b-9d2f-${String(i).padStart(12, "0")}`;
    list.push({
      id,
      status: statuses[i % statuses.length],
      feature: features[i % features.length],
      createdAt: created.replace(/\.\d+Z$/, "Z"),
      startedAt: created.replace(/\.\d+Z$/, "Z"),
      title: `Stored task ${i} — ${"a fairly long title of a downloaded video ".repeat(1 + (i % 3))}`,
      outputPaths: i % 2 ? [`/out/${i}`] : [],
    });
  }
  return list;
}

const STREAMER = `
import sys, time
rate, secs = int(sys.argv[1]), float(sys.argv[2])
n, start = 0, time.time()
while time.time() - start < secs:
    for _ in range(max(1, rate // 50)):
        n += 1
        print(f"[download] {n % 1000 / 10:.1f}% of 512.00MiB at 4.20MiB/s ETA 01:{n % 60:02d}")
        if n % 10 == 0:
            print(f"progress:{n / 100 % 100:.1f}|{n} lines")
    sys.stdout.flush()
    time.sleep(0.02)
`;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
  return {
    frames: sorted.length,
    p50: at(50).toFixed(1),
    p95: at(95).toFixed(1),
    p99: at(99).toFixed(1),
    max: (sorted.at(-1) ?? 0).toFixed(1),
    over50ms: sorted.filter((v) => v > 50).length,
  };
}

async function measure(page, seconds, during) {
  await page.evaluate(() => {
    const w = window;
    w.__frames = [];
    w.__loaf = [];
    let last = performance.now();
    const run = (w.__run = (w.__run ?? 0) + 1);
    const tick = (t) => {
      if (w.__run !== run) return;
      w.__frames.push(t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    w.__observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__loaf.push({ duration: e.duration, blocking: e.blockingDuration ?? 0 });
    });
    try {
      w.__observer.observe({ type: "long-animation-frame" });
    } catch {
      w.__loaf = null;
    }
  });
  const stop = await during();
  await page.waitForTimeout(seconds * 1000);
  stop?.();
  const result = await page.evaluate(() => {
    const w = window;
    w.__run++;
    w.__observer?.disconnect();
    return { frames: w.__frames.slice(1), loaf: w.__loaf, cards: document.querySelectorAll("[data-task-id]").length };
  });
  const loaf = result.loaf
    ? {
        longFrames: result.loaf.length,
        longestMs: Math.max(0, ...result.loaf.map((e) => e.duration)).toFixed(1),
        blockingMs: result.loaf.reduce((s, e) => s + e.blocking, 0).toFixed(1),
      }
    : "not supported";
  return { rafIntervalMs: summary(result.frames), longAnimationFrames: loaf, cardsInDom: result.cards };
}

const seeded = seededHome(storedTasks(TASKS));
const host = await startHost({ home: seeded.home });
const engine = await startFakeEngine(host, { hooks: true });
const streamTask = async (seconds) => {
  const reply = await host.invoke("test:enqueue", {
    spec: {
      program: "/usr/bin/python3",
      tool: "python3",
      title: "Streaming task",
      argv: ["-u", "-c", STREAMER, String(RATE), String(seconds)],
      pool: "download",
      feature: "network",
      parser: "test",
    },
  });
  if (!reply.ok) throw new Error(reply.error);
  return () => host.invoke("test:task_cancel", { taskId: reply.value });
};
try {
  const { page, url, context } = await openApp(host, {
    storage: { "tessary:startup-tips-dismissed": "1" },
    ipcPort: engine.port,
  });
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForSelector("#tasks-history");
  const loaded = Date.now() - t0;
  const t1 = Date.now();
  await page.getByRole("button", { name: /History/ }).click();
  await page.waitForSelector("#tasks-history [data-task-id]");
  const historyOpened = Date.now() - t1;
  await page.waitForTimeout(500);

  const results = {
    setup: { storedTasks: TASKS, linesPerSecond: RATE, seconds: SECONDS, pageLoadMs: loaded, historyOpenMs: historyOpened },
    idle: await measure(page, 2, async () => null),
    streaming: await measure(page, SECONDS, async () => streamTask(SECONDS + 1)),
    streamingWhileScrolling: await measure(page, SECONDS, async () => {
      const stopStream = await streamTask(SECONDS + 1);
      await page.evaluate(() => {
        const main = document.querySelector("main");
        window.__scroll = setInterval(() => {
          main.scrollTop = main.scrollTop + 120 >= main.scrollHeight - main.clientHeight ? 0 : main.scrollTop + 120;
        }, 16);
      });
      return () => {
        stopStream();
        page.evaluate(() => clearInterval(window.__scroll)).catch(() => {});
      };
    }),
  };
  const held = await page.evaluate(() => document.querySelectorAll("[data-task-id]").length);
  results.setup.cardsInDomAfter = held;
  const streams = (await host.invoke("test:tasks_snapshot")).value.filter((t) => t.title === "Streaming task");
  results.setup.streamedLogLines = streams.map((t) => readFileSync(t.logPath, "utf8").split("\n").length - 1);
  console.log(JSON.stringify(results, null, 2));
  await context.close();
} finally {
  await closeBrowsers();
  await engine.close();
  await host.invoke("test:cancel_all").catch(() => {});
  await host.stop();
  cleanup(host.home);
}
