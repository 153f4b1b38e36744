// The task center with tasks of the test host's real engine: the history is seeded into tasks.db
// before start, live tasks run the fake tool through the host's test:enqueue hook, and the page
// drives the engine through the real task commands.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, closeBrowsers, invokeReply, middayTimeZone, openApp, startHost, until } from "./harness.mjs";
import { cardIds, enqueueTask, openTaskCenter, seededHome, storedTasks } from "./seed.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };
const ago = (s) => new Date(Date.now() - s * 1000).toISOString().replace(/\.\d+Z$/, "Z");
const uuid = (n) => `${String(n).padStart(8, "0")}-4c1e-4a7b-9d2f-${String(n).padStart(12, "0")}`;

const card = (page, id) => page.locator(`[data-task-id="${id}"]`);
const counter = (page, name) => page.locator(`[data-counter="${name}"] [data-count]`).textContent();
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const taskCalls = (calls) => calls.filter((c) => c.cmd.startsWith("task"));

async function session(host, run) {
  const app = await openApp(host, { storage: DISMISSED, timezoneId: middayTimeZone() });
  try {
    await openTaskCenter(app.page, app.url);
    await run(app);
  } finally {
    await app.context.close();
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
      await page.locator("[data-pool]").nth(pools.length - 1).waitFor();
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
      assert.equal((await cardIds(page, "#tasks-history")).length, 4);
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
      assert.deepEqual(storedTasks(seeded.db), [uuid(4), uuid(5), uuid(6)].map((id) => `${id} interrupted`));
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

  it("cancels, promotes, deletes, tails a failed log, opens the log and exports diagnostics", async () => {
    await session(host, async ({ page, calls }) => {
      const hang = [];
      for (let i = 1; i <= 5; i++) hang.push(await enqueueTask(host, `Hanging ${i}`, ["out:progress:40|half", "hang"]));
      await page.waitForFunction(
        () =>
          document.querySelectorAll('[data-status="running"]').length === 3 &&
          document.querySelectorAll('[data-status="queued"]').length === 2,
      );
      assert.equal(await counter(page, "active"), "5");
      assert.equal(await page.locator('[data-pool="download"] [data-occupancy]').textContent(), "5/3");
      assert.equal(await page.locator('[data-pool="download"]').getAttribute("data-full"), "true");
      await page.waitForFunction(
        (id) => document.querySelector(`[data-task-id="${id}"] [role="progressbar"]`)?.getAttribute("aria-valuenow") === "40",
        hang[0],
      );

      // the last waiting one goes to the head of the queue: once the engine has it, cancel a
      // running one; the freed slot goes to the promoted task, not to the one queued before it
      await page.locator(`#task-title-${hang[4]}`).click();
      const promoted = invokeReply(page, "task_promote");
      await card(page, hang[4]).getByRole("button", { name: "Move to the top of the queue" }).click();
      assert.deepEqual(await promoted, { ok: true, value: null });
      const canceled = invokeReply(page, "task_cancel");
      await card(page, hang[0]).locator('[data-action="cancel"]').click();
      assert.deepEqual(await canceled, { ok: true, value: null });
      await page.locator(`[data-task-id="${hang[0]}"][data-status="canceled"]`).waitFor();
      await page.locator(`[data-task-id="${hang[4]}"][data-status="running"]`).waitFor();
      assert.equal(await card(page, hang[3]).getAttribute("data-status"), "queued");
      assert.deepEqual(
        taskCalls(calls).filter((c) => c.cmd === "task_promote" || c.cmd === "task_cancel"),
        [
          { cmd: "task_promote", args: { taskId: hang[4] } },
          { cmd: "task_cancel", args: { taskId: hang[0] } },
        ],
      );

      // a failed task shows its last 10 log lines
      const workingDir = join(host.home, "Downloads", "job");
      const argv = [...Array.from({ length: 15 }, (_, i) => `out:line ${i + 1}`), "out:Authorization: Bearer s3cr3t", "pwd", "exit:3"];
      // what the report masks again: a password and a token left in the command line, the home folder
      const argvRedacted = ["--newline", "-o", `${workingDir}/%(title)s.%(ext)s`, "https://user:s3cr3t@example.com/v?id=7&token=s3cr3t"];
      const failed = await enqueueTask(host, "Failing https://example.com/v?id=7&token=s3cr3t", argv, {
        pool: "local",
        feature: "media",
        workingDir,
        argvRedacted,
      });
      await page.locator(`[data-task-id="${failed}"][data-status="failed"]`).waitFor();
      // its reason shows on the folded card: without words of failure, the last line it said
      assert.equal(await card(page, failed).locator("[data-failure-reason]").textContent(), workingDir);
      await page.locator(`#task-title-${failed}`).click();
      const tail = (await card(page, failed).locator("[data-failed-tail]").textContent()).split("\n");
      assert.deepEqual(tail, [...Array.from({ length: 8 }, (_, i) => `line ${i + 8}`), "Authorization: ***", workingDir]);

      // the log file opens through the opener
      const opened = (await host.invoke("test:opener_calls")).value.length;
      await card(page, failed).locator('[data-action="openLog"]').click();
      const [logPath] = await until(
        async () => {
          const list = (await host.invoke("test:opener_calls")).value.slice(opened);
          return list.length > 0 && list;
        },
        { what: "the opener call" },
      );
      assert.equal(logPath.cmd, "open_path");
      assert.ok(logPath.arg.endsWith(`/logs/${failed}.log`), logPath.arg);

      // the engine writes the report: the header, the log line, then the log, masked
      const target = join(host.home, "report.txt");
      await host.invoke("test:dialog_answers", { answers: [target] });
      const exported = invokeReply(page, "task_export_diagnostics");
      await card(page, failed).locator('[data-action="exportDiagnostics"]').click();
      assert.deepEqual(await exported, { ok: true, value: target });
      await toast(page, "Diagnostics file exported").waitFor();
      assert.equal(calls.filter((c) => c.cmd === "plugin:dialog|save").at(-1).args.options.defaultPath, `TSY-diagnostics-${failed.slice(0, 8)}.txt`);
      const report = readFileSync(target, "utf8");
      assert.equal(report.includes("s3cr3t"), false, "no secret in the report");
      assert.equal(report.includes(host.home), false, "the home folder is masked");
      const [header, log] = report.split("\n===== Task Log =====\n");
      assert.notEqual(log, undefined, "the report has its log line");
      const lines = header.split("\n");
      assert.deepEqual(lines.slice(0, 2), ["Tessary Task Diagnostics", ""]);
      assert.match(lines[2], /^Created at: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d$/);
      assert.match(lines[3], /^App version: \S+$/);
      assert.match(lines[4], /^OS: linux .* \/ \S+ · .+ · .+$/);
      assert.deepEqual(lines.slice(8, 19).map((l) => l.replace(/: .*/s, "")), [
        "Task ID", "Title", "Status", "Tool", "Exit code", "Created", "Started", "Finished", "Working directory", "Command (redacted)", "Output files",
      ]);
      assert.equal(lines[8], `Task ID: ${failed}`);
      assert.equal(lines[9], "Title: Failing https://example.com/v?id=7&token=***");
      assert.equal(lines[10], "Status: failed");
      assert.equal(lines[11], "Tool: faketool ");
      assert.equal(lines[12], "Exit code: 3");
      for (const n of [13, 14, 15]) assert.match(lines[n], /: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);
      assert.equal(lines[16], "Working directory: $HOME/Downloads/job");
      assert.equal(lines[17], "Command (redacted): --newline -o $HOME/Downloads/job/%(title)s.%(ext)s https://***@example.com/v?id=7&token=***");
      assert.equal(lines[18], "Output files: —");
      assert.match(lines.at(-2), /^Note: .*redaction is best-effort/);
      // the log section is the task's log file, line by line, masked
      const fileLines = readFileSync(logPath.arg, "utf8").split("\n");
      assert.equal(fileLines.pop(), "");
      const logLines = log.split("\n");
      assert.equal(logLines.pop(), "", "every log line ends with a line feed");
      assert.equal(logLines.length, fileLines.length);
      assert.match(logLines[0], /^\[\d\d:\d\d:\d\d\]\[system\] \$ faketool --newline -o \$HOME\/Downloads\/job\/%\(title\)s\.%\(ext\)s https:\/\/\*\*\*@example\.com\/v\?id=7&token=\*\*\*$/);
      assert.deepEqual(logLines.slice(1), fileLines.slice(1).map((l) => l.replaceAll(host.home, "$HOME")));
      assert.deepEqual(
        logLines.slice(1, -1).map((l) => l.replace(/^\[\d\d:\d\d:\d\d\]/, "")),
        [...Array.from({ length: 15 }, (_, i) => `[stdout] line ${i + 1}`), "[stdout] Authorization: ***", "[stdout] $HOME/Downloads/job"],
      );
      assert.match(logLines.at(-1), /^\[\d\d:\d\d:\d\d\]\[system\] Process exited \(exit code 3\) → failed$/);

      // delete the failed one: the focus moves to the next task in the list; its row and log go
      const order = await page.locator("#tasks-today [data-task-id]").evaluateAll((els) => els.map((e) => e.dataset.taskId));
      const deleted = invokeReply(page, "task_delete");
      await card(page, failed).locator('[data-action="delete"]').click();
      assert.deepEqual(await deleted, { ok: true, value: [failed] });
      await toast(page, "Deleted 1 task").waitFor();
      assert.equal(await card(page, failed).count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.id), `task-title-${order[order.indexOf(failed) + 1]}`);
      const snapshot = (await host.invoke("tasks_snapshot")).value;
      assert.equal(snapshot.some((t) => t.id === failed), false);
      assert.equal(storedTasks(join(host.home, "data", "org.corvel.tessary", "tasks.db")).some((l) => l.startsWith(failed)), false);
      assert.equal(existsSync(logPath.arg), false, "the log file goes with the task");
    });
  });
});
