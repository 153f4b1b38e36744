// The task center against tessary-headless. Task commands and "task-event" come from the stand-in
// engine of fakeEngine.mjs until the real engine and its commands are in the test host: then the
// history is seeded into tasks.db before start and live tasks are queued for the fake tools.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir, cleanup, closeBrowsers, openApp, startHost } from "./harness.mjs";
import { startFakeEngine, taskRecord } from "./fakeEngine.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };
const OLD = "2024-03-01T08:00:00Z";
const ago = (s) => new Date(Date.now() - s * 1000).toISOString();
const uuid = (n) => `${String(n).padStart(8, "0")}-4c1e-4a7b-9d2f-${String(n).padStart(12, "0")}`;

let host;

before(async () => {
  host = await startHost();
});

after(async () => {
  await closeBrowsers();
  await host?.stop();
  if (host) cleanup(host.home);
});

async function withEngine(tasks, run, options = {}) {
  const engine = await startFakeEngine(host, { tasks });
  const app = await openApp(host, { storage: DISMISSED, ipcPort: engine.port, ...options });
  try {
    await app.page.goto(app.url);
    await app.page.waitForSelector("[data-counters]");
    await app.page.waitForTimeout(200);
    await run({ engine, ...app });
  } finally {
    await app.context.close();
    await engine.close();
  }
}

const card = (page, id) => page.locator(`[data-task-id="${id}"]`);
const counter = (page, name) => page.locator(`[data-counter="${name}"] [data-count]`).textContent();
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });

describe("task center", () => {
  it("shows counters, pools and the two sections", async () => {
    const tasks = [
      ...Array.from({ length: 5 }, (_, i) => taskRecord(uuid(i + 1), { status: i < 3 ? "running" : "queued", createdAt: ago(i + 10) })),
      taskRecord(uuid(6), { status: "failed", pool: "local", feature: "media", createdAt: ago(20) }),
      taskRecord(uuid(7), { status: "interrupted", createdAt: ago(21) }),
      taskRecord(uuid(8), { status: "success", createdAt: ago(22) }),
      taskRecord(uuid(9), { status: "success", createdAt: OLD }),
      taskRecord(uuid(10), { status: "canceled", createdAt: "2024-02-01T08:00:00Z", title: '<img src=x onerror="window.__pwned=1">' }),
    ];
    await withEngine(tasks, async ({ page }) => {
      assert.equal(await counter(page, "active"), "5");
      assert.equal(await counter(page, "interrupted"), "1");
      assert.equal(await counter(page, "finished"), "2");
      assert.equal((await page.locator("[data-failed-count]").textContent()).trim(), "1 failed");
      const download = page.locator('[data-pool="download"]');
      assert.equal(await download.locator("[data-occupancy]").textContent(), "5/3");
      assert.equal(await download.getAttribute("data-full"), "true");
      assert.ok((await download.textContent()).includes("Download pool"));
      assert.equal(await page.locator('[data-pool="local"] [data-occupancy]').textContent(), "0/4");
      const today = page.locator("#tasks-today");
      assert.equal(await today.locator("[data-task-id]").count(), 8);
      const history = page.getByRole("button", { name: /History/ });
      assert.equal(await history.getAttribute("aria-expanded"), "false");
      assert.equal(await page.locator("#tasks-history [data-task-id]").count(), 0);
      await history.click();
      assert.equal(await page.locator("#tasks-history [data-task-id]").count(), 2);
      // newest first; titles are text
      assert.deepEqual(
        await page.locator("#tasks-history [data-task-id]").evaluateAll((els) => els.map((e) => e.dataset.taskId)),
        [uuid(9), uuid(10)],
      );
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await card(page, uuid(10)).locator("[data-task-title]").textContent(), '<img src=x onerror="window.__pwned=1">');
    });
  });

  it("shows only the empty text without tasks", async () => {
    await withEngine([], async ({ page }) => {
      await page.getByText("No tasks yet. Tasks submitted from feature pages will appear here.").waitFor();
      assert.equal(await page.locator("#tasks-today, #tasks-history").count(), 0);
      assert.equal(await counter(page, "active"), "0");
      assert.equal(await page.locator("[data-pool]").count(), 2);
    });
  });

  it("cancels, promotes and deletes, with toasts and focus moves", async () => {
    const tasks = [
      taskRecord(uuid(1), { status: "running", createdAt: ago(1), progress: { percent: 40, detail: null } }),
      taskRecord(uuid(2), { status: "queued", createdAt: ago(2) }),
      taskRecord(uuid(3), { status: "success", createdAt: ago(3) }),
      taskRecord(uuid(4), { status: "failed", createdAt: ago(4) }),
      taskRecord(uuid(5), { status: "canceled", createdAt: ago(5) }),
    ];
    await withEngine(tasks, async ({ page, engine }) => {
      await card(page, uuid(1)).locator('[data-action="cancel"]').click();
      await page.locator(`[data-task-id="${uuid(1)}"][data-status="canceling"]`).waitFor();
      assert.equal(await card(page, uuid(1)).locator('[data-action="cancel"]').count(), 0);
      await page.locator(`[data-task-id="${uuid(1)}"][data-status="canceled"]`).waitFor();
      assert.equal(await card(page, uuid(1)).locator('[data-action="cancel"]').count(), 0);
      assert.equal(await card(page, uuid(1)).locator('[data-action="delete"]').count(), 1);

      await page.locator(`#task-title-${uuid(2)}`).click();
      await card(page, uuid(2)).getByRole("button", { name: "Move to the top of the queue" }).click();
      await page.waitForTimeout(100);
      assert.deepEqual(
        engine.calls.filter((c) => c.cmd === "task_cancel" || c.cmd === "task_promote"),
        [
          { cmd: "task_cancel", args: { taskId: uuid(1) } },
          { cmd: "task_promote", args: { taskId: uuid(2) } },
        ],
      );

      // delete the middle one: the focus goes to the next card
      await card(page, uuid(4)).locator('[data-action="delete"]').click();
      await toast(page, "Deleted 1 task").waitFor();
      assert.equal(await card(page, uuid(4)).count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.id), `task-title-${uuid(5)}`);
      // the last one: the focus goes back to the one before
      await card(page, uuid(5)).locator('[data-action="delete"]').click();
      await page.waitForFunction((id) => !document.querySelector(`[data-task-id="${id}"]`), uuid(5));
      assert.equal(await page.evaluate(() => document.activeElement?.id), `task-title-${uuid(3)}`);
    });
  });

  it("clears the history after arming, keeping the active tasks", async () => {
    const tasks = [
      taskRecord(uuid(1), { status: "success", createdAt: ago(1) }),
      taskRecord(uuid(2), { status: "success", createdAt: OLD }),
      taskRecord(uuid(3), { status: "failed", createdAt: "2024-02-01T00:00:00Z" }),
      taskRecord(uuid(4), { status: "queued", createdAt: "2024-01-01T00:00:00Z" }),
    ];
    await withEngine(tasks, async ({ page, engine }) => {
      await page.getByRole("button", { name: /History/ }).click();
      const clear = page.locator("[data-clear-history]");
      assert.equal(await clear.textContent(), "Clear history");
      await clear.click();
      assert.equal(await clear.textContent(), "Confirm (3)");
      await page.waitForTimeout(3300);
      assert.equal(await clear.textContent(), "Clear history");
      await clear.click();
      await clear.click();
      await toast(page, "Deleted 2 tasks").waitFor();
      assert.deepEqual(engine.calls.filter((c) => c.cmd === "task_delete").map((c) => c.args.taskIds), [[uuid(2), uuid(3), uuid(4)]]);
      assert.equal(await page.locator("#tasks-history [data-task-id]").count(), 1);
      assert.equal(await card(page, uuid(1)).count(), 1);
      // only active tasks left in history
      await clear.click();
      await clear.click();
      await toast(page, "No tasks to delete (active tasks cannot be deleted)").waitFor();
    });
  });

  it("tells how an interrupted task ended and shows the failed task's last 10 lines", async () => {
    const tasks = [
      taskRecord(uuid(1), { status: "interrupted", startedAt: ago(60), createdAt: ago(61) }),
      taskRecord(uuid(2), { status: "interrupted", createdAt: ago(62) }),
      taskRecord(uuid(3), { status: "running", createdAt: ago(1), startedAt: ago(1) }),
    ];
    await withEngine(tasks, async ({ page, engine }) => {
      for (let i = 1; i <= 15; i++) engine.log(uuid(3), `line ${i}`, i % 2 ? "stdout" : "stderr");
      engine.change(uuid(3), { status: "failed", exitCode: 2 });
      await page.locator(`[data-task-id="${uuid(3)}"][data-status="failed"]`).waitFor();
      for (const n of [1, 2, 3]) await page.locator(`#task-title-${uuid(n)}`).click();
      assert.equal(await card(page, uuid(1)).locator("[data-interrupted-text]").textContent(), "Interrupted in the previous session");
      assert.equal(await card(page, uuid(2)).locator("[data-interrupted-text]").textContent(), "Queued but never started");
      assert.equal(
        await card(page, uuid(3)).locator("[data-failed-tail]").textContent(),
        Array.from({ length: 10 }, (_, i) => `line ${i + 6}`).join("\n"),
      );
      for (const n of [1, 2]) assert.equal(await card(page, uuid(n)).locator('[data-action="rerun"]').count(), 1);
    });
  });

  it("exports diagnostics through the save dialog and opens the log and the output", async () => {
    const target = join(host.home, "diag.txt");
    const tasks = [
      taskRecord(uuid(1), { status: "failed", createdAt: ago(1), logPath: "/data/logs/a.log", outputPaths: ["/out/dl"] }),
      taskRecord(uuid(2), { status: "success", feature: "media", createdAt: ago(2), outputPaths: ["/out/a.mp4"], logPath: "/data/logs/b.log" }),
      taskRecord(uuid(3), { status: "success", createdAt: ago(3), workingDir: "/work/dir" }),
    ];
    await withEngine(tasks, async ({ page, engine, calls }) => {
      engine.log(uuid(1), "ERROR: Unsupported URL");
      // a cancelled dialog sends no command
      await card(page, uuid(1)).locator('[data-action="exportDiagnostics"]').click();
      await page.waitForTimeout(200);
      assert.equal(engine.calls.filter((c) => c.cmd === "task_export_diagnostics").length, 0);
      await host.invoke("test:dialog_answers", { answers: [target] });
      await card(page, uuid(1)).locator('[data-action="exportDiagnostics"]').click();
      await toast(page, "Diagnostics file exported").waitFor();
      const save = calls.filter((c) => c.cmd === "plugin:dialog|save").at(-1);
      assert.deepEqual(save.args, {
        options: { defaultPath: `TSY-diagnostics-${uuid(1).slice(0, 8)}.txt`, filters: [{ name: "Text file", extensions: ["txt"] }] },
      });
      const report = readFileSync(target, "utf8");
      assert.ok(report.includes(`Task ID: ${uuid(1)}`));
      assert.ok(report.includes("===== Task Log =====\nERROR: Unsupported URL"));

      await card(page, uuid(1)).locator('[data-action="openLog"]').click();
      await card(page, uuid(1)).locator('[data-action="openOutput"]').click();
      await card(page, uuid(2)).locator('[data-action="openOutput"]').click();
      await card(page, uuid(3)).locator('[data-action="openOutput"]').click();
      await page.waitForTimeout(300);
      const opened = (await host.invoke("test:opener_calls")).value.slice(-4);
      assert.deepEqual(opened, [
        { cmd: "open_path", arg: "/data/logs/a.log" },
        { cmd: "open_path", arg: "/out/dl/" },
        { cmd: "reveal_item_in_dir", arg: "/out/a.mp4" },
        { cmd: "open_path", arg: "/work/dir" },
      ]);
    });
  });

  it("hands a task back to its page for rerun and reuse", async () => {
    const tasks = [
      taskRecord(uuid(1), { status: "interrupted", createdAt: ago(1), title: "Network rerun" }),
      taskRecord(uuid(2), { status: "success", feature: "media", pool: "local", createdAt: ago(2), intent: { type: "form", data: { operation: "gif" } } }),
      taskRecord(uuid(3), {
        status: "interrupted",
        feature: "bilibili",
        createdAt: ago(3),
        intent: { type: "manual", data: { argv: ["--cookie", "SESSDATA=***", "BV1xx"] } },
      }),
      taskRecord(uuid(4), { status: "interrupted", feature: "music", createdAt: ago(4) }),
    ];
    await withEngine(tasks, async ({ page }) => {
      assert.equal(await card(page, uuid(4)).locator('[data-action="rerun"]').count(), 0);
      await card(page, uuid(1)).locator('[data-action="rerun"]').click();
      const network = page.locator('[data-workspace="network"] [data-seed-task]');
      await network.waitFor();
      assert.equal(await network.getAttribute("data-seed-task"), uuid(1));
      assert.equal(await network.getAttribute("data-seed-purpose"), "rerun");
      assert.equal(await page.locator('[data-section="network"]').getAttribute("aria-current"), "page");

      await page.locator('[data-section="tasks"]').click();
      await card(page, uuid(2)).locator('[data-action="reuse"]').click();
      await page.getByRole("tab", { name: "GIF" }).waitFor();
      assert.equal(await page.getByRole("tab", { name: "GIF" }).getAttribute("aria-selected"), "true");
      assert.equal(await page.locator('[data-workspace="media"] [data-seed-task]').getAttribute("data-seed-purpose"), "reuse");

      // the Bilibili page holds a draft once visited: the hand-over asks first
      await page.locator('[data-section="bilibili"]').click();
      await page.locator('[data-section="tasks"]').click();
      page.once("dialog", (d) => d.dismiss());
      await card(page, uuid(3)).locator('[data-action="rerun"]').click();
      await page.waitForTimeout(200);
      assert.equal(await page.locator('[data-section="tasks"]').getAttribute("aria-current"), "page");
      let asked = "";
      page.once("dialog", (d) => {
        asked = d.message();
        d.accept();
      });
      await card(page, uuid(3)).locator('[data-action="rerun"]').click();
      await page.locator(`[data-workspace="bilibili"] [data-seed-task="${uuid(3)}"]`).waitFor();
      assert.equal(asked, "The target page has a configuration that has not been released yet. Discard it and load this task?");
      await toast(page, "Sensitive values (***) in the edited command were not saved; re-enter them before running").waitFor();
    });
  });
});

describe("task center screenshots", () => {
  it("takes every status in light and dark, English and Chinese", async () => {
    mkdirSync(artifactsDir, { recursive: true });
    const tasks = [
      taskRecord(uuid(1), { status: "running", createdAt: ago(1), title: "Big Buck Bunny 4K [aqz-KE-bpKQ]", progress: { percent: 62.5, detail: "318.2MiB / 509.1MiB" } }),
      taskRecord(uuid(2), { status: "running", feature: "aria2", createdAt: ago(2), title: "ubuntu-24.04-desktop-amd64.iso", tool: "aria2c", progress: { percent: null, detail: "Preparing task" } }),
      taskRecord(uuid(3), { status: "queued", createdAt: ago(3), title: "Lecture 12 — Distributed systems" }),
      taskRecord(uuid(4), { status: "canceling", createdAt: ago(4), title: "Live stream archive", progress: { percent: 12, detail: null } }),
      taskRecord(uuid(5), { status: "success", feature: "media", pool: "local", tool: "ffmpeg", createdAt: ago(5), title: "holiday.mov → holiday.mp4", outputPaths: ["/out/holiday.mp4"], logPath: "/l/5.log" }),
      taskRecord(uuid(6), { status: "failed", createdAt: ago(6), title: "Private video", logPath: "/l/6.log" }),
      taskRecord(uuid(7), { status: "canceled", createdAt: ago(7), title: "Podcast episode 88" }),
      taskRecord(uuid(8), { status: "interrupted", feature: "bilibili", tool: "BBDown", createdAt: ago(8), startedAt: ago(8), title: "【官方】番剧第 3 集" }),
      taskRecord(uuid(9), { status: "success", createdAt: OLD, title: "Old download" }),
    ];
    for (const language of ["en", "zh"]) {
      await host.invoke("set_language", { language });
      for (const scheme of ["light", "dark"]) {
        await withEngine(
          tasks,
          async ({ page, engine }) => {
            for (let i = 1; i <= 12; i++) engine.log(uuid(6), i < 12 ? `[download] Downloading fragment ${i}` : "ERROR: [youtube] Private video. Sign in if you've been granted access");
            await page.locator(`#task-title-${uuid(6)}`).click();
            await page.locator(`#task-title-${uuid(8)}`).click();
            await page.getByRole("button", { name: /History|历史/ }).click();
            await page.evaluate(() => document.querySelectorAll("[data-sonner-toast]").forEach((t) => t.remove()));
            await page.locator("main").evaluate((m) => m.scrollTo(0, 0));
            await page.waitForTimeout(500);
            await page.screenshot({ path: join(artifactsDir, `tasks-${scheme}-${language}.png`), fullPage: false });
            await page.locator("main").evaluate((m) => m.scrollTo(0, m.scrollHeight));
            await page.waitForTimeout(300);
            await page.screenshot({ path: join(artifactsDir, `tasks-${scheme}-${language}-end.png`) });
          },
          { storage: { ...DISMISSED, "tessary:color-scheme": scheme } },
        );
      }
    }
    await host.invoke("set_language", { language: "auto" });
  });
});
