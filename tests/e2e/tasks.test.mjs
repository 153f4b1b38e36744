// The task center against tessary-headless and its real task engine. Each test starts its own
// host: the tasks of a previous run are seeded into tasks.db before start, live tasks run the fake
// tool through the host's test:enqueue hook, and the page drives them with the real task commands.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir, cleanup, closeBrowsers, invokeReply, makeHome, middayTimeZone, openApp, startHost, until } from "./harness.mjs";
import { cardIds, enqueueHeldTask, enqueueTask, openTaskCenter, seededHome, storedTasks } from "./seed.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };
const DAY = 86400;
const ago = (s, from = Date.now()) => new Date(from - s * 1000).toISOString();
/** A time `s` seconds ago in whole seconds, as the store writes it, and `extra` ms later. */
const agoWhole = (s, extra = 0) => new Date(Math.floor(Date.now() / 1000 - s) * 1000 + extra).toISOString().replace(".000Z", "Z");
const uuid = (n) => `${String(n).padStart(8, "0")}-4c1e-4a7b-9d2f-${String(n).padStart(12, "0")}`;
const HANG = ["out:progress:40|half", "hang"];

after(async () => {
  await closeBrowsers();
});

/**
 * Starts a host on a home seeded with `rows` (and their `logs`, or a function of the home giving
 * them), runs `prepare(host, release)` (live tasks; `release(name)` names a file written at the end),
 * then opens the task center. `now` moves the page's clock (the host keeps the real one).
 */
async function withHost(rows, run, { logs, prepare, now, storage = DISMISSED } = {}) {
  const home = makeHome();
  const seeded = seededHome(rows, { home, logs: typeof logs === "function" ? logs(home) : logs });
  const host = await startHost({ home: seeded.home });
  const releases = [];
  const release = (name) => {
    const file = join(seeded.home, `release-${name}`);
    releases.push(file);
    return file;
  };
  try {
    const live = prepare ? await prepare(host, release) : {};
    const app = await openApp(host, { storage, timezoneId: middayTimeZone(now ?? Date.now()) });
    try {
      if (now) await app.context.clock.install({ time: now });
      await openTaskCenter(app.page, app.url);
      await run({ host, db: seeded.db, live, ...app });
    } finally {
      await app.context.close();
    }
  } finally {
    for (const file of releases) writeFileSync(file, "");
    await host.invoke("test:cancel_all").catch(() => {});
    await host.stop();
    cleanup(seeded.home);
  }
}

const card = (page, id) => page.locator(`[data-task-id="${id}"]`);
const withStatus = (page, id, status) => page.locator(`[data-task-id="${id}"][data-status="${status}"]`);
const counter = (page, name) => page.locator(`[data-counter="${name}"] [data-count]`).textContent();
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const openerCalls = async (host) => (await host.invoke("test:opener_calls")).value;

describe("task center", () => {
  it("shows counters, pools and the two sections", async () => {
    const rows = [
      { id: uuid(6), title: "Failed conversion", status: "failed", pool: "local", feature: "media", tool: "ffmpeg", createdAt: ago(600), exitCode: 1 },
      { id: uuid(7), title: "Left running", status: "running", createdAt: ago(610), startedAt: ago(605) },
      { id: uuid(8), title: "Done today", status: "success", createdAt: ago(620), exitCode: 0 },
      { id: uuid(9), title: "Done before", status: "success", createdAt: ago(3 * DAY), exitCode: 0 },
      { id: uuid(10), title: '<img src=x onerror="window.__pwned=1">', status: "canceled", createdAt: ago(4 * DAY) },
    ];
    const prepare = async (host) => {
      const live = [];
      for (let i = 1; i <= 5; i++) live.push(await enqueueTask(host, `Download ${i}`, HANG));
      return { live };
    };
    await withHost(
      rows,
      async ({ host, page, live }) => {
        const local = (await host.invoke("pool_definitions")).value.find((p) => p.pool === "local");
        await page.waitForFunction(() => document.querySelectorAll('[data-status="running"]').length === 3);
        assert.equal(await counter(page, "active"), "5");
        assert.equal(await counter(page, "interrupted"), "1");
        assert.equal(await counter(page, "finished"), "2");
        assert.equal((await page.locator("[data-failed-count]").textContent()).trim(), "1 failed");
        const download = page.locator('[data-pool="download"]');
        assert.equal(await download.locator("[data-occupancy]").textContent(), "5/3");
        assert.equal(await download.getAttribute("data-full"), "true");
        assert.ok((await download.textContent()).includes("Download pool"));
        assert.equal(await page.locator('[data-pool="local"] [data-occupancy]').textContent(), `0/${local.capacity}`);
        assert.equal(await page.locator('[data-pool="local"]').getAttribute("data-full"), null);
        const today = page.locator("#tasks-today [data-task-id]");
        assert.equal(await today.count(), 8);
        assert.equal(await card(page, uuid(7)).getAttribute("data-status"), "interrupted");
        for (const [i, id] of live.live.entries()) assert.equal(await card(page, id).getAttribute("data-status"), i < 3 ? "running" : "queued");
        const history = page.getByRole("button", { name: /History/ });
        assert.equal(await history.getAttribute("aria-expanded"), "false");
        assert.equal(await page.locator("#tasks-history [data-task-id]").count(), 0);
        await history.click();
        // newest first; titles are text
        assert.deepEqual(await cardIds(page, "#tasks-history"), [uuid(9), uuid(10)]);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        assert.equal(await card(page, uuid(10)).locator("[data-task-title]").textContent(), '<img src=x onerror="window.__pwned=1">');
      },
      { prepare },
    );
  });

  it("shows only the empty text without tasks", async () => {
    await withHost([], async ({ page }) => {
      await page.getByText("No tasks yet. Tasks submitted from feature pages will appear here.").waitFor();
      assert.equal(await page.locator("#tasks-today, #tasks-history").count(), 0);
      assert.equal(await counter(page, "active"), "0");
      await page.locator('[data-pool="local"]').waitFor();
      assert.equal(await page.locator("[data-pool]").count(), 2);
    });
  });

  it("cancels, promotes and deletes, with toasts and focus moves", async () => {
    const rows = [
      { id: uuid(3), title: "Done", status: "success", createdAt: ago(180), exitCode: 0 },
      { id: uuid(4), title: "Broken", status: "failed", createdAt: ago(240), exitCode: 1 },
      { id: uuid(5), title: "Stopped", status: "canceled", createdAt: ago(300) },
    ];
    // the download pool is full: one held task and two hanging ones run, two wait
    const prepare = async (host, release) => {
      const gate = release("cancel");
      const held = await enqueueHeldTask(host, "Held", gate, ["progress:40|half"]);
      const running = [await enqueueTask(host, "Running 2", HANG), await enqueueTask(host, "Running 3", HANG)];
      const waiting = [await enqueueTask(host, "Waiting 1", HANG), await enqueueTask(host, "Waiting 2", HANG)];
      return { gate, held, running, waiting };
    };
    await withHost(
      rows,
      async ({ page, calls, live: { gate, held, waiting } }) => {
        await withStatus(page, held, "running").waitFor();
        const canceled = invokeReply(page, "task_cancel");
        await card(page, held).locator('[data-action="cancel"]').click();
        assert.deepEqual(await canceled, { ok: true, value: null });
        // its output is still open: the engine holds it in "canceling", which offers no cancel
        await withStatus(page, held, "canceling").waitFor();
        assert.equal(await card(page, held).locator('[data-action="cancel"]').count(), 0);
        assert.equal(await card(page, held).locator('[data-action="delete"]').count(), 0);

        // the second waiting task goes to the head of the queue and takes the slot when it frees
        await page.locator(`#task-title-${waiting[1]}`).click();
        const promoted = invokeReply(page, "task_promote");
        await card(page, waiting[1]).getByRole("button", { name: "Move to the top of the queue" }).click();
        assert.deepEqual(await promoted, { ok: true, value: null });
        writeFileSync(gate, "");
        await withStatus(page, held, "canceled").waitFor();
        assert.equal(await card(page, held).locator('[data-action="cancel"]').count(), 0);
        assert.equal(await card(page, held).locator('[data-action="delete"]').count(), 1);
        await withStatus(page, waiting[1], "running").waitFor();
        assert.equal(await card(page, waiting[0]).getAttribute("data-status"), "queued");
        assert.deepEqual(
          calls.filter((c) => c.cmd === "task_cancel" || c.cmd === "task_promote"),
          [
            { cmd: "task_cancel", args: { taskId: held } },
            { cmd: "task_promote", args: { taskId: waiting[1] } },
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
        assert.deepEqual(
          calls.filter((c) => c.cmd === "task_delete").map((c) => c.args.taskIds),
          [[uuid(4)], [uuid(5)]],
        );
      },
      { prepare },
    );
  });

  it("clears the history after arming, keeping the active tasks", async () => {
    // the page is looked at two days after the host started its task, which still runs
    const now = Date.now() + 2 * DAY * 1000;
    const rows = [
      { id: uuid(1), title: "Today", status: "success", createdAt: ago(60, now), exitCode: 0 },
      { id: uuid(2), title: "Yesterday", status: "success", createdAt: ago(3 * DAY, now), exitCode: 0 },
      { id: uuid(3), title: "The day before", status: "failed", createdAt: ago(4 * DAY, now), exitCode: 1 },
    ];
    const prepare = async (host) => ({ running: await enqueueTask(host, "Long seeding", HANG) });
    await withHost(
      rows,
      async ({ page, db, calls, live: { running } }) => {
        await page.getByRole("button", { name: /History/ }).click();
        assert.deepEqual(await cardIds(page, "#tasks-history"), [running, uuid(2), uuid(3)]);
        const clear = page.locator("[data-clear-history]");
        assert.equal(await clear.textContent(), "Clear history");
        const armedAt = Date.now();
        await clear.click();
        assert.equal(await clear.textContent(), "Confirm (3)");
        // unconfirmed, it disarms by itself after three seconds
        await page.locator('[data-clear-history="idle"]').waitFor({ timeout: 15000 });
        assert.ok(Date.now() - armedAt >= 2950, "stays armed for three seconds");
        assert.equal(await clear.textContent(), "Clear history");
        await clear.click();
        const deleted = invokeReply(page, "task_delete");
        await clear.click();
        assert.deepEqual(await deleted, { ok: true, value: [uuid(2), uuid(3)] });
        await toast(page, "Deleted 2 tasks").waitFor();
        assert.deepEqual(calls.filter((c) => c.cmd === "task_delete").map((c) => c.args.taskIds), [[running, uuid(2), uuid(3)]]);
        assert.deepEqual(await page.locator("#tasks-history [data-task-id]").evaluateAll((els) => els.map((e) => e.dataset.taskId)), [running]);
        assert.equal(await card(page, uuid(1)).count(), 1);
        assert.deepEqual(storedTasks(db).sort(), [`${uuid(1)} success`, `${running} running`].sort());
        // only active tasks left in history: the engine deletes none of them
        await clear.click();
        await clear.click();
        await toast(page, "No tasks to delete (active tasks cannot be deleted)").waitFor();
        assert.equal(await card(page, running).getAttribute("data-status"), "running");
      },
      { prepare, now },
    );
  });

  it("tells how an interrupted task ended and shows the failed task's last 10 lines", async () => {
    const rows = [
      { id: uuid(1), title: "Started before", status: "running", startedAt: ago(60), createdAt: ago(61) },
      { id: uuid(2), title: "Never started", status: "queued", createdAt: ago(62) },
    ];
    await withHost(rows, async ({ host, page }) => {
      // lines on both streams; the page keeps them in the order the engine logged them
      const argv = Array.from({ length: 15 }, (_, i) => `${i % 2 ? "err" : "out"}:line ${i + 1}`);
      const failed = await enqueueTask(host, "Failing", [...argv, "exit:2"]);
      await withStatus(page, failed, "failed").waitFor();
      for (const id of [uuid(1), uuid(2), failed]) await page.locator(`#task-title-${id}`).click();
      assert.equal(await card(page, uuid(1)).locator("[data-interrupted-text]").textContent(), "Interrupted in the previous session");
      assert.equal(await card(page, uuid(2)).locator("[data-interrupted-text]").textContent(), "Queued but never started");
      const tail = (await card(page, failed).locator("[data-failed-tail]").textContent()).split("\n");
      const snapshot = (await host.invoke("tasks_snapshot")).value.find((t) => t.id === failed);
      const logged = readFileSync(snapshot.logPath, "utf8")
        .split("\n")
        .map((l) => l.match(/^\[\d\d:\d\d:\d\d\]\[(?:stdout|stderr)\] (.*)$/)?.[1])
        .filter((l) => l !== undefined);
      assert.deepEqual([...logged].sort(), argv.map((a) => a.slice(4)).sort(), "every line reached the log");
      assert.deepEqual(tail, logged.slice(-10));
      for (const stream of ["stdout", "stderr"]) {
        assert.ok(tail.some((l) => Number(l.slice(5)) % 2 === (stream === "stdout" ? 1 : 0)), `the tail holds ${stream} lines`);
      }
      for (const id of [uuid(1), uuid(2)]) assert.equal(await card(page, id).locator('[data-action="rerun"]').count(), 1);
    });
  });

  it("exports diagnostics through the save dialog and opens the log and the output", async () => {
    const rows = [
      {
        id: uuid(1),
        title: "Clip https://example.com/watch?v=1&token=s3cr3t",
        status: "failed",
        createdAt: agoWhole(60),
        startedAt: agoWhole(59),
        finishedAt: agoWhole(58, 500),
        exitCode: 1,
        argv: ["--newline", "--add-header", "Cookie: SESSDATA=s3cr3t", "https://example.com/watch?v=1"],
        outputPaths: ["/out/dl"],
      },
      { id: uuid(2), title: "Converted", status: "success", feature: "media", pool: "local", createdAt: ago(120), outputPaths: ["/out/a.mp4"], logPath: "/data/logs/b.log" },
      { id: uuid(3), title: "Folder only", status: "success", createdAt: ago(180), workingDir: "/work/dir" },
    ];
    const logs = (home) => ({
      [uuid(1)]: [
        "[03:04:05][system] $ yt-dlp --newline https://example.com/watch?v=1",
        `[03:04:05][stdout] [download] Destination: ${home}/Downloads/Tessary/clip.mp4`,
        "[03:04:06][stderr] ERROR: Unsupported URL: https://example.com/watch?v=1&token=s3cr3t",
        "[03:04:06][system] Process exited (exit code 1) → failed",
        "",
      ].join("\n"),
    });
    await withHost(
      rows,
      async ({ host, page, calls }) => {
        const exports = () => calls.filter((c) => c.cmd === "task_export_diagnostics");
        // a cancelled dialog sends no command
        const cancelled = invokeReply(page, "plugin:dialog|save");
        await card(page, uuid(1)).locator('[data-action="exportDiagnostics"]').click();
        assert.deepEqual(await cancelled, { ok: true, value: null });
        const target = join(host.home, "diag.txt");
        await host.invoke("test:dialog_answers", { answers: [target] });
        const exported = invokeReply(page, "task_export_diagnostics");
        await card(page, uuid(1)).locator('[data-action="exportDiagnostics"]').click();
        assert.deepEqual(await exported, { ok: true, value: target });
        await toast(page, "Diagnostics file exported").waitFor();
        assert.deepEqual(exports(), [{ cmd: "task_export_diagnostics", args: { taskId: uuid(1), targetPath: target } }]);
        const saves = calls.filter((c) => c.cmd === "plugin:dialog|save");
        assert.equal(saves.length, 2);
        assert.deepEqual(saves[1].args, {
          options: {
            defaultPath: `TSY-diagnostics-${uuid(1).slice(0, 8)}.txt`,
            filters: [{ name: "Text file", extensions: ["txt"] }],
            title: "Save as",
          },
        });

        // the engine's report: the task's fields, the log line, then its log, secrets and home masked
        const report = readFileSync(target, "utf8");
        assert.equal(report.includes("s3cr3t"), false);
        assert.equal(report.includes(host.home), false);
        const [header, log] = report.split("\n===== Task Log =====\n");
        assert.deepEqual(header.split("\n").slice(8, 19), [
          `Task ID: ${uuid(1)}`,
          "Title: Clip https://example.com/watch?v=1&token=***",
          "Status: failed",
          "Tool: yt-dlp ",
          "Exit code: 1",
          `Created: ${rows[0].createdAt.replace("Z", "+00:00")}`,
          `Started: ${rows[0].startedAt.replace("Z", "+00:00")}`,
          `Finished: ${rows[0].finishedAt.replace("Z", "+00:00")}`,
          "Working directory: —",
          "Command (redacted): --newline --add-header Cookie: ***",
          "Output files: /out/dl",
        ]);
        assert.equal(
          log,
          [
            "[03:04:05][system] $ yt-dlp --newline https://example.com/watch?v=1",
            "[03:04:05][stdout] [download] Destination: $HOME/Downloads/Tessary/clip.mp4",
            "[03:04:06][stderr] ERROR: Unsupported URL: https://example.com/watch?v=1&token=***",
            "[03:04:06][system] Process exited (exit code 1) → failed",
            "",
          ].join("\n"),
        );

        // one at a time, each after the host has answered, so that they reach it in this order
        const before = (await openerCalls(host)).length;
        for (const [id, action, cmd] of [
          [uuid(1), "openLog", "open_path"],
          [uuid(1), "openOutput", "open_path"],
          [uuid(2), "openOutput", "reveal_item_in_dir"],
          [uuid(3), "openOutput", "open_path"],
        ]) {
          const answered = invokeReply(page, `plugin:opener|${cmd}`);
          await card(page, id).locator(`[data-action="${action}"]`).click();
          assert.deepEqual(await answered, { ok: true, value: null });
        }
        assert.deepEqual((await openerCalls(host)).slice(before), [
          { cmd: "open_path", arg: join(host.home, "data", "org.corvel.tessary", "logs", `${uuid(1)}.log`) },
          { cmd: "open_path", arg: "/out/dl/" },
          { cmd: "reveal_item_in_dir", arg: ["/out/a.mp4"] },
          { cmd: "open_path", arg: "/work/dir" },
        ]);
      },
      { logs },
    );
  });

  it("hands a task back to its page for rerun and reuse", async () => {
    const rows = [
      { id: uuid(1), status: "interrupted", createdAt: ago(60), title: "Network rerun" },
      { id: uuid(2), status: "success", feature: "media", pool: "local", tool: "ffmpeg", createdAt: ago(120), title: "Clip", intent: { type: "form", data: { operation: "gif" } } },
      {
        id: uuid(3),
        status: "interrupted",
        feature: "bilibili",
        tool: "BBDown",
        createdAt: ago(180),
        title: "Episode",
        intent: { type: "manual", data: { argv: ["--cookie", "SESSDATA=***", "BV1xx"] } },
      },
      { id: uuid(4), status: "interrupted", feature: "music", tool: "musicdl", createdAt: ago(240), title: "Song" },
    ];
    await withHost(rows, async ({ page }) => {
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
      const dismissed = page.waitForEvent("dialog").then((d) => d.dismiss());
      await card(page, uuid(3)).locator('[data-action="rerun"]').click();
      await dismissed;
      await page.waitForTimeout(200);
      assert.equal(await page.locator('[data-section="tasks"]').getAttribute("aria-current"), "page");
      const asked = page.waitForEvent("dialog").then(async (d) => {
        const message = d.message();
        await d.accept();
        return message;
      });
      await card(page, uuid(3)).locator('[data-action="rerun"]').click();
      assert.equal(await asked, "The target page has a configuration that has not been released yet. Discard it and load this task?");
      await page.locator(`[data-workspace="bilibili"] [data-seed-task="${uuid(3)}"]`).waitFor();
      await toast(page, "Sensitive values (***) in the edited command were not saved; re-enter them before running").waitFor();
    });
  });
});

describe("task center screenshots", () => {
  it("takes every status in light and dark, English and Chinese", async () => {
    mkdirSync(artifactsDir, { recursive: true });
    const rows = [
      { id: uuid(5), status: "success", feature: "media", pool: "local", tool: "ffmpeg", createdAt: ago(300), title: "holiday.mov → holiday.mp4", outputPaths: ["/out/holiday.mp4"], exitCode: 0 },
      { id: uuid(7), status: "canceled", createdAt: ago(420), title: "Podcast episode 88" },
      { id: uuid(8), status: "running", feature: "bilibili", tool: "BBDown", createdAt: ago(480), startedAt: ago(470), title: "【官方】番剧第 3 集" },
      { id: uuid(9), status: "success", createdAt: ago(3 * DAY), title: "Old download", exitCode: 0 },
    ];
    const seeded = seededHome(rows);
    const host = await startHost({ home: seeded.home });
    const release = join(seeded.home, "release-canceling");
    try {
      // the download pool: one canceling, one running with progress, one preparing; one waits
      const ytdlp = (url) => ({ tool: "yt-dlp", argvRedacted: ["--newline", "-o", "%(title)s.%(ext)s", url] });
      const canceling = await enqueueHeldTask(host, "Live stream archive", release, ["progress:12"], ytdlp("https://www.youtube.com/live/x1"));
      await until(async () => (await host.invoke("tasks_snapshot")).value.find((t) => t.id === canceling)?.progress, { what: "its progress" });
      await host.invoke("task_cancel", { taskId: canceling });
      await enqueueTask(host, "Big Buck Bunny 4K [aqz-KE-bpKQ]", ["out:progress:62.5|318.2MiB / 509.1MiB", "hang"], ytdlp("https://www.youtube.com/watch?v=aqz-KE-bpKQ"));
      await enqueueTask(host, "ubuntu-24.04-desktop-amd64.iso", ["hang"], {
        feature: "aria2",
        tool: "aria2c",
        argvRedacted: ["--dir", "/home/user/Downloads", "https://releases.ubuntu.com/24.04/ubuntu-24.04-desktop-amd64.iso"],
        preparation: { waitMs: 600000 },
      });
      await enqueueTask(host, "Lecture 12 — Distributed systems", HANG, ytdlp("https://example.edu/lectures/12"));
      for (const language of ["en", "zh"]) {
        await host.invoke("set_language", { language });
        for (const scheme of ["light", "dark"]) {
          const { page, url, context } = await openApp(host, {
            storage: { ...DISMISSED, "tessary:color-scheme": scheme },
            timezoneId: middayTimeZone(),
          });
          try {
            await openTaskCenter(page, url);
            // a failure while the page looks: its card shows the last lines
            const lines = Array.from({ length: 12 }, (_, i) => (i < 11 ? `out:[download] Downloading fragment ${i + 1}` : "err:ERROR: [youtube] Private video. Sign in if you've been granted access"));
            const failed = await enqueueTask(host, "Private video", [...lines, "exit:1"], { pool: "local", ...ytdlp("https://www.youtube.com/watch?v=private1") });
            await withStatus(page, failed, "failed").waitFor();
            await page.locator(`#task-title-${failed}`).click();
            await page.locator(`#task-title-${uuid(8)}`).click();
            await page.getByRole("button", { name: /History|历史/ }).click();
            await page.evaluate(() => document.querySelectorAll("[data-sonner-toast]").forEach((t) => t.remove()));
            await page.locator("main").evaluate((m) => m.scrollTo(0, 0));
            await page.waitForTimeout(500);
            await page.screenshot({ path: join(artifactsDir, `tasks-${scheme}-${language}.png`) });
            await page.locator("main").evaluate((m) => m.scrollTo(0, m.scrollHeight));
            await page.waitForTimeout(300);
            await page.screenshot({ path: join(artifactsDir, `tasks-${scheme}-${language}-end.png`) });
            await host.invoke("task_delete", { taskIds: [failed] });
          } finally {
            await context.close();
          }
        }
      }
    } finally {
      writeFileSync(release, "");
      await host.invoke("test:cancel_all").catch(() => {});
      await host.stop();
      cleanup(seeded.home);
    }
  });
});
