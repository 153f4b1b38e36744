// The application frame against tessary-headless: start-up, sidebar, theme, tips, close guard,
// failures and languages.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir, cleanup, closeBrowsers, fulfillInvoke, invokeReply, makeHome, openApp, startHost, until } from "./harness.mjs";
import { enqueueTask, seededHome, storedTasks, toolsOnPath } from "./seed.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };
const XSS = '<img src=x onerror="window.__pwned=1">';
const daysAgo = (n) => new Date(Date.now() - n * 86400000).toISOString();
const uuid = (n) => `${String(n).padStart(8, "0")}-4c1e-4a7b-9d2f-${String(n).padStart(12, "0")}`;
/** Every required tool but BBDown: dependency_status then reports one missing on any machine. */
const ALL_BUT_BBDOWN = ["yt-dlp", "ffmpeg", "mediainfo", "deno"];

/**
 * Answers the named commands from a table instead of the host. Only for what the real back end
 * cannot be made to do: a shutdown_app that fails.
 */
function stubs(table) {
  return async (route, body) => {
    if (Object.hasOwn(table, body.cmd)) {
      const answer = table[body.cmd];
      await fulfillInvoke(route, typeof answer === "function" ? answer(body.args) : { ok: true, value: answer });
      return true;
    }
    return false;
  };
}

/** Starts a host of its own on a home seeded with `rows`, with `tools` alone on its PATH when given. */
async function ownHost(rows = [], { tools } = {}) {
  const home = makeHome();
  const seeded = seededHome(rows, { home });
  const host = await startHost({ home, env: tools ? toolsOnPath(home, tools) : {} });
  host.db = seeded.db;
  return host;
}

async function stopHost(host) {
  await host.invoke("test:cancel_all").catch(() => {});
  await host.stop();
  cleanup(host.home);
}

const destroyed = async (host) => (await host.invoke("test:destroyed")).value;

/** Whether a process lives (a zombie waiting for its parent counts as ended). */
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

async function settle(page) {
  await page.waitForSelector("nav[aria-label]");
  await page.waitForTimeout(300);
}

let host;

before(async () => {
  host = await startHost();
});

after(async () => {
  await closeBrowsers();
  await host?.stop();
  if (host) cleanup(host.home);
});

describe("start-up", () => {
  it("calls the back end in the start-up order", async () => {
    const { page, calls, url, context } = await openApp(host, { storage: DISMISSED });
    await page.goto(url);
    await settle(page);
    const name = (c) => (c.cmd === "plugin:event|listen" ? `listen ${c.args.event}` : c.cmd);
    const expected = [
      "listen dependency-download-progress",
      "listen dependency-install-finished",
      "listen task-event",
      "tasks_snapshot",
      "check_for_update",
      "listen update-download-progress",
      "listen window-close-requested",
      "plugin:window|set_theme",
    ];
    await until(() => expected.every((n) => calls.some((c) => name(c) === n)), { what: "the start-up calls" });
    const cmds = calls.map(name);
    assert.deepEqual(cmds.slice(0, 3), ["dependency_status", "app_settings", "dependency_mirror_status"]);
    for (const c of calls) assert.equal(typeof c.args, "object", `${c.cmd} sends an arguments object`);
    const at = (name) => {
      const i = cmds.indexOf(name);
      assert.notEqual(i, -1, `${name} was called`);
      return i;
    };
    assert.ok(at("listen dependency-download-progress") < at("listen task-event"));
    assert.ok(at("listen dependency-install-finished") < at("listen task-event"));
    assert.ok(at("listen task-event") < at("tasks_snapshot"), "subscribes before the snapshot");
    assert.ok(at("dependency_mirror_status") < at("check_for_update"));
    assert.ok(at("listen task-event") < at("listen update-download-progress"));
    assert.ok(at("listen update-download-progress") < at("listen window-close-requested"));
    assert.deepEqual(calls[at("plugin:window|set_theme")].args, { label: "main", value: "light" });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.platform), "linux");
    await context.close();
  });

  it("applies a stored dark scheme before the script module runs", async () => {
    const { page, url, context } = await openApp(host, { storage: { ...DISMISSED, "tessary:color-scheme": "dark" } });
    let release;
    const held = new Promise((r) => (release = r));
    await context.route(/\/assets\/index-.*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    // a module script delays DOMContentLoaded: look at the page while it is held back
    await page.goto(url, { waitUntil: "commit" });
    await page.waitForFunction(
      () => !!document.getElementById("root") && getComputedStyle(document.body).backgroundColor !== "rgba(0, 0, 0, 0)",
    );
    const before = await page.evaluate(() => ({
      dark: document.documentElement.classList.contains("dark"),
      mounted: !!document.querySelector("nav"),
      background: getComputedStyle(document.body).backgroundColor,
    }));
    assert.equal(before.mounted, false, "the module has not run yet");
    assert.equal(before.dark, true);
    assert.equal(before.background, "rgb(29, 29, 32)");
    release();
    await settle(page);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await context.close();
  });

  it("moves the legacy scheme to the new key", async () => {
    const { page, url, context } = await openApp(host, {
      storage: { ...DISMISSED, "tessary:color-scheme": "bogus", "mantine-color-scheme-value": "dark" },
    });
    await page.goto(url);
    await settle(page);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    assert.equal(await page.evaluate(() => localStorage.getItem("tessary:color-scheme")), "dark");
    await context.close();
  });
});

describe("sidebar", () => {
  it("shows its entries in groups, with badges, and keeps the collapsed state", async () => {
    const sideHost = await ownHost([{ id: uuid(1), title: "Done", status: "success", createdAt: daysAgo(1), exitCode: 0 }], { tools: ALL_BUT_BBDOWN });
    try {
      // 150 active tasks on the engine: three run, the others wait for the download pool
      for (let i = 0; i < 150; i++) await enqueueTask(sideHost, `${XSS} video ${i}`, ["hang"]);
      const { page, url, context } = await openApp(sideHost, { storage: DISMISSED });
      await page.goto(url);
      await settle(page);
      const nav = page.getByRole("navigation", { name: "Primary features" });
      assert.deepEqual(
        await nav.locator("[data-section]").evaluateAll((els) => els.map((e) => e.dataset.section)),
        ["tasks", "bilibili", "network", "aria2", "media", "music", "settings"],
      );
      assert.equal(await nav.getByRole("group", { name: "Download" }).locator("[data-section]").count(), 3);
      assert.equal(await nav.getByRole("group", { name: "Tools" }).locator("[data-section]").count(), 2);
      const tasks = nav.locator('[data-section="tasks"]');
      // the snapshot and the tool manager answer on their own time: wait for their badges
      await page.locator('[data-section="tasks"][aria-label="Tasks · 150 active tasks"]').waitFor();
      await page.locator('[data-section="settings"][aria-label="Settings · 1 required dependency not ready"]').waitFor();
      assert.equal(await tasks.getAttribute("aria-current"), "page");
      assert.equal(await tasks.getAttribute("aria-label"), "Tasks · 150 active tasks");
      assert.equal(await tasks.locator("[data-badge]").textContent(), "99+");
      const settings = nav.locator('[data-section="settings"]');
      assert.equal(await settings.getAttribute("aria-label"), "Settings · 1 required dependency not ready");
      assert.equal(await settings.locator("[data-badge]").textContent(), "1");
      // the title is text, never markup
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.ok((await page.locator("[data-task-id]").first().textContent()).includes("<img src=x"));

      await nav.getByRole("button", { name: "Toggle sidebar" }).click();
      assert.equal(await nav.getAttribute("data-collapsed"), "true");
      assert.equal(await tasks.locator("[data-badge]").count(), 0);
      assert.equal(await tasks.locator("[data-badge-dot]").count(), 1);
      assert.equal(await page.evaluate(() => localStorage.getItem("tessary:sidebar-collapsed")), "1");
      await page.reload();
      await settle(page);
      assert.equal(await page.locator("nav[aria-label]").getAttribute("data-collapsed"), "true");
      await page.getByRole("button", { name: "Toggle sidebar" }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem("tessary:sidebar-collapsed")), "0");
      await context.close();
    } finally {
      await stopHost(sideHost);
    }
  });

  it("opens the remembered media and settings pages", async () => {
    const { page, url, context } = await openApp(host, { storage: DISMISSED });
    await page.goto(url);
    await settle(page);
    await page.locator('[data-section="media"]').click();
    await page.getByRole("tab", { name: "GIF" }).click();
    await page.locator('[data-section="tasks"]').click();
    await page.locator('[data-section="media"]').click();
    assert.equal(await page.getByRole("tab", { name: "GIF" }).getAttribute("aria-selected"), "true");
    await page.locator('[data-section="settings"]').click();
    await page.getByRole("tab", { name: "About" }).click();
    await page.locator('[data-section="music"]').click();
    await page.locator('[data-section="settings"]').click();
    assert.equal(await page.getByRole("tab", { name: "About" }).getAttribute("aria-selected"), "true");
    await context.close();
  });
});

describe("start-up tips", () => {
  it("come back after a plain close and stay away after \"Don't show again\"", async () => {
    const { page, url, context } = await openApp(host);
    await page.goto(url);
    const dialog = page.getByRole("dialog", { name: "Getting Started" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("tessary:startup-tips-dismissed")), null);
    await page.reload();
    await dialog.waitFor();
    const prev = dialog.getByRole("button", { name: "Previous tip" });
    const next = dialog.getByRole("button", { name: "Next tip" });
    assert.equal(await prev.isDisabled(), true);
    assert.equal(await dialog.getByRole("button", { name: "Don't show again" }).count(), 0);
    await next.click();
    await next.click();
    assert.equal(await next.isDisabled(), true);
    await dialog.getByText("Oversized FLAC files may be fake lossless").waitFor();
    await dialog.getByRole("button", { name: "Don't show again" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("tessary:startup-tips-dismissed")), "1");
    await page.reload();
    await settle(page);
    assert.equal(await page.getByRole("dialog").count(), 0);
    await context.close();
  });
});

describe("start-up, one thing at a time", () => {
  it("holds the missing-tools notice until the tips close, gives the focus to the page, and keeps notices beside the navigation", async () => {
    const tipsHost = await ownHost([], { tools: ALL_BUT_BBDOWN });
    try {
      const { page, url, context, calls } = await openApp(tipsHost);
      await page.goto(url);
      const dialog = page.getByRole("dialog", { name: "Getting Started" });
      await dialog.waitFor();
      // the tools have been checked (the badge says so); the notice waits behind the tips. An
      // absence shows only over time: a notice would follow the settings' answer at once.
      await page.locator('[data-section="settings"][aria-label="Settings · 1 required dependency not ready"]').waitFor();
      await until(async () => calls.some((c) => c.cmd === "app_settings"), { what: "the settings asked" });
      await page.waitForTimeout(500);
      assert.equal(await page.locator("[data-sonner-toast]").count(), 0);

      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      const notice = page.locator("[data-sonner-toast]").filter({ hasText: "Dependencies not ready" });
      await notice.waitFor();
      assert.match(await notice.textContent(), /1 required dependency is missing: BBDown/);
      // the focus is on the page's heading, not dropped to the body
      assert.deepEqual(
        await page.evaluate(() => [document.activeElement?.tagName, document.activeElement?.textContent]),
        ["H1", "Tasks"],
      );

      // beside the bar, expanded and collapsed; the bar takes its clicks meanwhile
      const nav = page.locator("nav[aria-label]");
      for (const collapsed of ["false", "true"]) {
        if (collapsed === "true") await nav.getByRole("button", { name: "Toggle sidebar" }).click();
        await until(async () => (await nav.getAttribute("data-collapsed")) === collapsed);
        await until(async () => {
          const bar = await nav.boundingBox();
          const toast = await notice.boundingBox();
          return toast && bar && bar.width === (collapsed === "true" ? 64 : 240) && toast.x >= bar.x + bar.width;
        }, { what: "the notice beside the bar" });
      }
      await nav.locator('[data-section="settings"]').click();
      await page.locator("[data-settings-page]").first().waitFor();
      await context.close();
    } finally {
      await stopHost(tipsHost);
    }
  });
});

describe("close guard", () => {
  const previousRun = [{ id: uuid(1), title: "Old failure", status: "failed", createdAt: daysAgo(2), exitCode: 1 }];

  it("closes at once without active tasks", async () => {
    const closeHost = await ownHost(previousRun);
    try {
      const { page, url, context } = await openApp(closeHost, { storage: DISMISSED });
      await page.goto(url);
      await settle(page);
      await page.locator("#tasks-history").waitFor();
      await closeHost.invoke("test:close_request");
      await until(() => destroyed(closeHost), { what: "the window to be destroyed" });
      assert.equal(await page.getByRole("dialog").count(), 0);
      await context.close();
    } finally {
      await stopHost(closeHost);
    }
  });

  it("asks while a task is active; Escape and Minimize keep the window; Exit shuts the engine down", async () => {
    const guardHost = await ownHost(previousRun);
    try {
      const pids = join(guardHost.home, "pids");
      const running = await enqueueTask(guardHost, "Still running", [`tree:${pids}`, "hang"]);
      await until(() => existsSync(pids), { what: "the tool to start" });
      const { page, url, context, calls } = await openApp(guardHost, { storage: DISMISSED });
      await page.goto(url);
      await settle(page);
      await page.locator(`[data-task-id="${running}"][data-status="running"]`).waitFor();
      const dialog = page.getByRole("dialog", { name: "Tasks still running" });
      await guardHost.invoke("test:close_request");
      await dialog.waitFor();
      assert.ok((await dialog.textContent()).includes("1 task(s) are not finished yet"));
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await destroyed(guardHost), false);

      await guardHost.invoke("test:close_request");
      await dialog.waitFor();
      const minimized = invokeReply(page, "plugin:window|minimize");
      await dialog.getByRole("button", { name: "Minimize" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await minimized, { ok: true, value: null });
      assert.equal(await destroyed(guardHost), false);

      // Exit: shutdown_app cancels the task, kills its processes and ends the host with code 0
      await guardHost.invoke("test:close_request");
      await dialog.waitFor();
      const exited = new Promise((resolve) => guardHost.child.once("exit", (code, signal) => resolve({ code, signal })));
      await dialog.getByRole("button", { name: "Exit anyway" }).click();
      assert.deepEqual(await exited, { code: 0, signal: null });
      await until(() => calls.some((c) => c.cmd === "shutdown_app"), { what: "the recorded shutdown_app call" });
      assert.equal(calls.filter((c) => c.cmd === "shutdown_app").length, 1);
      assert.deepEqual(storedTasks(guardHost.db).sort(), [`${running} canceled`, `${uuid(1)} failed`].sort());
      for (const pid of readFileSync(pids, "utf8").trim().split(" ").map(Number)) {
        await until(() => !alive(pid), { what: `process ${pid} to end` });
      }
      await context.close();
    } finally {
      await stopHost(guardHost);
    }
  });

  it("destroys the window when shutdown_app fails", async () => {
    const guardHost = await ownHost();
    try {
      await enqueueTask(guardHost, "Still running", ["hang"]);
      // the real shutdown_app has no failure to give: this one answer is scripted
      const { page, url, context } = await openApp(guardHost, {
        storage: DISMISSED,
        routes: stubs({ shutdown_app: () => ({ ok: false, error: "Task engine is gone" }) }),
      });
      await page.goto(url);
      await settle(page);
      await page.locator('[data-status="running"]').waitFor();
      const dialog = page.getByRole("dialog", { name: "Tasks still running" });
      await guardHost.invoke("test:close_request");
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Exit anyway" }).click();
      await until(() => destroyed(guardHost), { what: "the window to be destroyed" });
      await context.close();
    } finally {
      await stopHost(guardHost);
    }
  });
});

describe("failures", () => {
  it("shows a back-end failure text verbatim in a red toast", async () => {
    const failHost = await ownHost([{ id: uuid(1), title: "Broken download", status: "failed", createdAt: new Date().toISOString(), exitCode: 1 }]);
    try {
      // the report's folder is a file: the engine refuses the export with its own text
      const inTheWay = join(failHost.home, "not-a-folder");
      writeFileSync(inTheWay, "");
      await failHost.invoke("test:dialog_answers", { answers: [join(inTheWay, "report.txt")] });
      const { page, url, context } = await openApp(failHost, { storage: DISMISSED });
      await page.goto(url);
      await settle(page);
      const reply = invokeReply(page, "task_export_diagnostics");
      await page.locator(`[data-task-id="${uuid(1)}"] [data-action="exportDiagnostics"]`).click();
      const envelope = await reply;
      assert.deepEqual(envelope, { ok: false, error: "Export directory does not exist" });
      const toast = page.locator("[data-sonner-toast]").filter({ hasText: envelope.error });
      await toast.waitFor();
      assert.equal(await toast.getAttribute("data-type"), "error");
      assert.equal((await toast.locator("[data-title]").textContent()).trim(), envelope.error);
      assert.equal(await toast.locator("[data-description]").count(), 0);
      assert.match(await toast.getAttribute("style"), /border-left: 2px solid var\(--destructive\)/);
      assert.equal(existsSync(join(failHost.home, "report.txt")), false);
      await context.close();
    } finally {
      await stopHost(failHost);
    }
  });
});

describe("languages", () => {
  it("switches every visible text and saves the choice", async () => {
    const langHost = await startHost();
    try {
      const { page, url, context } = await openApp(langHost, { storage: DISMISSED });
      await page.goto(url);
      await settle(page);
      await page.locator('[data-section="settings"]').click();
      await page.getByRole("radio", { name: "简体中文" }).click();
      await page.getByRole("navigation", { name: "主要功能" }).waitFor();
      const texts = (await page.locator("nav[aria-label]").innerText()) + (await page.locator("main").innerText());
      for (const word of ["任务", "下载", "哔哩哔哩", "网页视频", "媒体工具", "音乐", "设置", "通用", "依赖", "关于", "主题", "语言"]) {
        assert.ok(texts.includes(word), `shows ${word}`);
      }
      for (const word of ["Tasks", "Web Video", "Media Tools", "Settings", "General", "Theme"]) {
        assert.ok(!texts.includes(word), `no longer shows ${word}`);
      }
      assert.equal(await page.evaluate(() => document.documentElement.lang), "zh");
      assert.equal(await page.evaluate(() => localStorage.getItem("tessary:language")), "zh");
      // the host saves the choice
      await until(async () => (await langHost.invoke("app_settings")).value.language === "zh", { what: "the saved language" });
      await page.evaluate(() => localStorage.setItem("tessary:language", "en"));
      await page.reload();
      await page.getByRole("navigation", { name: "主要功能" }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem("tessary:language")), "zh");
      await context.close();
    } finally {
      await langHost.stop();
      cleanup(langHost.home);
    }
  });
});

describe("screenshots", () => {
  it("takes the frame in light and dark, English and Chinese", async () => {
    mkdirSync(artifactsDir, { recursive: true });
    const shotHost = await ownHost([{ id: uuid(1), title: "Old download", status: "success", createdAt: daysAgo(3), exitCode: 0 }], {
      tools: ALL_BUT_BBDOWN,
    });
    try {
      await enqueueTask(shotHost, "Big Buck Bunny 4K [aqz-KE-bpKQ]", ["out:progress:62.5|318.2MiB / 509.1MiB", "hang"]);
      await enqueueTask(shotHost, "Lecture 12 — Distributed systems", ["out:progress:8", "hang"]);
      await enqueueTask(shotHost, "ubuntu-24.04-desktop-amd64.iso", ["hang"]);
      await enqueueTask(shotHost, "Podcast episode 88", ["hang"]);
      for (const language of ["en", "zh"]) {
        await shotHost.invoke("set_language", { language });
        for (const scheme of ["light", "dark"]) {
          const { page, url, context } = await openApp(shotHost, { storage: { ...DISMISSED, "tessary:color-scheme": scheme } });
          await page.goto(url);
          await settle(page);
          await page.locator('[data-section="settings"] [data-badge]').waitFor();
          await page.waitForTimeout(400);
          await page.screenshot({ path: join(artifactsDir, `frame-${scheme}-${language}.png`) });
          await page.locator('[data-section="settings"]').click();
          await page.waitForTimeout(400);
          await page.screenshot({ path: join(artifactsDir, `settings-${scheme}-${language}.png`) });
          await context.close();
        }
      }
    } finally {
      await stopHost(shotHost);
    }
  });
});
