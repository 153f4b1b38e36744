// The task center with tasks of the test host's real engine: the history is seeded into tasks.db
// before start, live tasks run the fake tool through the host's test:enqueue hook. The task
// commands the host does not have yet go through its test hooks (fakeEngine.mjs, hooks mode).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, closeBrowsers, openApp, sourceDir, startHost } from "./harness.mjs";
import { seededHome } from "./seed.mjs";
import { startFakeEngine } from "./fakeEngine.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };
const TOOL = join(sourceDir, "tests", "fakes", "task", "tool.sh");
const ago = (s) => new Date(Date.now() - s * 1000).toISOString().replace(/\.\d+Z$/, "Z");
const uuid = (n) => `${String(n).padStart(8, "0")}-4c1e-4a7b-9d2f-${String(n).padStart(12, "0")}`;

const card = (page, id) => page.locator(`[data-task-id="${id}"]`);
const counter = (page, name) => page.locator(`[data-counter="${name}"] [data-count]`).textContent();
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });

async function session(host, run) {
  const engine = await startFakeEngine(host, { hooks: true });
  const app = await openApp(host, { storage: DISMISSED, ipcPort: engine.port });
  try {
    await app.page.goto(app.url);
    await app.page.waitForSelector("[data-counters]");
    await app.page.waitForTimeout(300);
    await run({ engine, ...app });
  } finally {
    await app.context.close();
    await engine.close();
  }
}

after(async () => {
  await closeBrowsers();
});

describe("task center on the engine", () => {
  let host;
  let seeded;

  before(async () => {
    seeded = seededHome([
      { id: uuid(1), title: "Earlier download", status: "success", createdAt: ago(2 * 86400), startedAt: ago(2 * 86400), finishedAt: ago(2 * 86400), exitCode: 0 },
      { id: uuid(2), title: "Failed torrent", feature: "aria2", tool: "aria2c", status: "failed", createdAt: ago(3 * 86400), exitCode: 1 },
      { id: uuid(3), title: "Canceled episode", feature: "bilibili", tool: "BBDown", status: "canceled", createdAt: ago(2 * 86400 + 60) },
      { id: uuid(4), title: "Was running", status: "running", createdAt: ago(120), startedAt: ago(110) },
      {
        id: uuid(5),
        title: "Never started",
        feature: "media",
        pool: "local",
        tool: "ffmpeg",
        status: "queued",
        createdAt: ago(100),
        intent: { type: "manual", data: { argv: ["-i", "in.mov", "out.mp4"] } },
      },
      { id: uuid(6), title: "Music left running", feature: "music", tool: "musicdl", status: "running", createdAt: ago(90), startedAt: ago(90) },
      { id: uuid(7), title: "Old active", status: "canceling", createdAt: ago(4 * 86400), startedAt: ago(4 * 86400) },
    ]);
    host = await startHost({ home: seeded.home });
  });

  after(async () => {
    await host?.stop();
    if (host) cleanup(host.home);
  });

  it("shows the previous run's tasks as interrupted, with counters, pools and sections", async () => {
    const pools = (await host.invoke("pool_definitions")).value;
    await session(host, async ({ page }) => {
      assert.equal(await counter(page, "active"), "0");
      assert.equal(await counter(page, "interrupted"), "3");
      assert.equal(await counter(page, "finished"), "0");
      assert.deepEqual(
        await page.locator("[data-pool] [data-occupancy]").allTextContents(),
        pools.map((p) => `0/${p.capacity}`),
      );
      assert.equal(await page.locator("#tasks-today [data-task-id]").count(), 3);
      for (const n of [4, 5, 6]) assert.equal(await card(page, uuid(n)).getAttribute("data-status"), "interrupted");
      await page.locator(`#task-title-${uuid(4)}`).click();
      await page.locator(`#task-title-${uuid(5)}`).click();
      assert.equal(await card(page, uuid(4)).locator("[data-interrupted-text]").textContent(), "Interrupted in the previous session");
      assert.equal(await card(page, uuid(5)).locator("[data-interrupted-text]").textContent(), "Queued but never started");
      assert.equal(await card(page, uuid(6)).locator('[data-action="rerun"]').count(), 0);
      assert.equal(await card(page, uuid(5)).locator('[data-action="reuse"]').count(), 0);

      await page.getByRole("button", { name: /History/ }).click();
      assert.equal(await page.locator("#tasks-history [data-task-id]").count(), 4);
      assert.equal(await card(page, uuid(7)).getAttribute("data-status"), "interrupted");
    });
  });

  it("clears the history after arming; the store keeps what it cannot delete", async () => {
    await session(host, async ({ page }) => {
      await page.getByRole("button", { name: /History/ }).click();
      const clear = page.locator("[data-clear-history]");
      await clear.click();
      assert.equal(await clear.textContent(), "Confirm (4)");
      await clear.click();
      await toast(page, "Deleted 4 tasks").waitFor();
      assert.equal(await page.locator("#tasks-history").count(), 0);
      const left = execFileSync("sqlite3", [seeded.db, "SELECT id FROM tasks ORDER BY id;"], { encoding: "utf8" }).trim().split("\n");
      assert.deepEqual(left, [uuid(4), uuid(5), uuid(6)]);
    });
  });

  it("hands an interrupted task back to its page", async () => {
    await session(host, async ({ page }) => {
      await card(page, uuid(4)).locator('[data-action="rerun"]').click();
      const seed = page.locator(`[data-workspace="network"] [data-seed-task="${uuid(4)}"]`);
      await seed.waitFor();
      assert.equal(await seed.getAttribute("data-seed-purpose"), "rerun");
      await page.locator('[data-section="tasks"]').click();
      await card(page, uuid(5)).locator('[data-action="rerun"]').click();
      await page.getByRole("tab", { name: "Transcode" }).waitFor();
      assert.equal(await page.getByRole("tab", { name: "Transcode" }).getAttribute("aria-selected"), "true");
    });
  });
});

describe("live tasks on the engine", () => {
  let host;

  before(async () => {
    host = await startHost();
  });

  after(async () => {
    await host?.invoke("test:cancel_all").catch(() => {});
    await host?.stop();
    if (host) cleanup(host.home);
  });

  const enqueue = async (title, argv, over = {}) => {
    const reply = await host.invoke("test:enqueue", {
      spec: { program: TOOL, tool: "faketool", title, argv, pool: "download", feature: "network", parser: "test", ...over },
    });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    return reply.value;
  };

  it("cancels, promotes, deletes, tails a failed log, opens the log and exports diagnostics", async () => {
    await session(host, async ({ page, engine, calls }) => {
      const hang = [];
      for (let i = 1; i <= 4; i++) hang.push(await enqueue(`Hanging ${i}`, ["out:progress:40|half", "hang"]));
      await page.waitForFunction(
        () =>
          document.querySelectorAll('[data-status="running"]').length === 3 &&
          document.querySelectorAll('[data-status="queued"]').length === 1,
      );
      assert.equal(await counter(page, "active"), "4");
      assert.equal(await page.locator('[data-pool="download"] [data-occupancy]').textContent(), "4/3");
      assert.equal(await page.locator('[data-pool="download"]').getAttribute("data-full"), "true");
      assert.equal(
        await card(page, hang[0]).getByRole("progressbar").getAttribute("aria-valuenow"),
        "40",
      );

      // the waiting one: promote, then cancel a running one so it starts
      await page.locator(`#task-title-${hang[3]}`).click();
      await card(page, hang[3]).getByRole("button", { name: "Move to the top of the queue" }).click();
      await card(page, hang[0]).locator('[data-action="cancel"]').click();
      await page.locator(`[data-task-id="${hang[0]}"][data-status="canceled"]`).waitFor();
      await page.locator(`[data-task-id="${hang[3]}"][data-status="running"]`).waitFor();
      assert.deepEqual(
        engine.calls.filter((c) => c.cmd === "task_promote" || c.cmd === "task_cancel").map((c) => c.cmd),
        ["task_promote", "task_cancel"],
      );

      // a failed task shows its last 10 log lines
      const argv = Array.from({ length: 15 }, (_, i) => `out:line ${i + 1}`);
      const failed = await enqueue("Failing", [...argv, "exit:3"], { pool: "local", feature: "media" });
      await page.locator(`[data-task-id="${failed}"][data-status="failed"]`).waitFor();
      await page.locator(`#task-title-${failed}`).click();
      const tail = (await card(page, failed).locator("[data-failed-tail]").textContent()).split("\n");
      assert.deepEqual(tail, Array.from({ length: 10 }, (_, i) => `line ${i + 6}`));

      // the log file opens through the opener; the report holds the log
      await card(page, failed).locator('[data-action="openLog"]').click();
      await page.waitForTimeout(200);
      const logPath = (await host.invoke("test:opener_calls")).value.at(-1);
      assert.equal(logPath.cmd, "open_path");
      assert.ok(logPath.arg.endsWith(`/logs/${failed}.log`), logPath.arg);
      const target = join(host.home, "report.txt");
      await host.invoke("test:dialog_answers", { answers: [target] });
      await card(page, failed).locator('[data-action="exportDiagnostics"]').click();
      await toast(page, "Diagnostics file exported").waitFor();
      assert.equal(calls.filter((c) => c.cmd === "plugin:dialog|save").at(-1).args.options.defaultPath, `TSY-diagnostics-${failed.slice(0, 8)}.txt`);
      const report = readFileSync(target, "utf8");
      assert.ok(report.includes("===== Task Log ====="));
      assert.ok(report.includes("line 15"));
      assert.match(report, /Process exited \(exit code 3\)/);

      // delete the failed one: the focus moves to the next task in the list
      const order = await page.locator("#tasks-today [data-task-id]").evaluateAll((els) => els.map((e) => e.dataset.taskId));
      await card(page, failed).locator('[data-action="delete"]').click();
      await toast(page, "Deleted 1 task").waitFor();
      assert.equal(await card(page, failed).count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.id), `task-title-${order[order.indexOf(failed) + 1]}`);
      const snapshot = (await host.invoke("test:tasks_snapshot")).value;
      assert.equal(snapshot.some((t) => t.id === failed), false);
    });
  });
});
