// The application frame against tessary-headless: start-up, sidebar, theme, tips, close guard,
// failures and languages.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir, cleanup, closeBrowsers, fulfillInvoke, openApp, startHost } from "./harness.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };

function task(id, status, createdAt = new Date().toISOString()) {
  return {
    id,
    feature: "network",
    pool: "download",
    title: `<img src=x onerror="window.__pwned=1"> video ${id}`,
    status,
    createdAt,
    startedAt: null,
    finishedAt: null,
    tool: "yt-dlp",
    toolVersion: null,
    argvRedacted: [],
    workingDir: null,
    outputPaths: [],
    exitCode: null,
    logPath: null,
    intent: { type: "form", data: {} },
  };
}

/** Answers the named commands from a table (the host's task engine and tool manager are not here yet). */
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
    const cmds = calls.map((c) => (c.cmd === "plugin:event|listen" ? `listen ${c.args.event}` : c.cmd));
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
    const active = Array.from({ length: 150 }, (_, i) => task(`a${i}`, i % 2 ? "running" : "queued"));
    const { page, url, context } = await openApp(host, {
      storage: DISMISSED,
      routes: stubs({
        tasks_snapshot: [...active, task("done", "success")],
        dependency_status: [
          { tool: "bbdown", label: "BBDown", required: true, available: false },
          { tool: "ffmpeg", label: "FFmpeg", required: true, available: true },
        ],
      }),
    });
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

describe("close guard", () => {
  it("closes at once without active tasks", async () => {
    const closeHost = await startHost();
    try {
      const { page, url, context } = await openApp(closeHost, { storage: DISMISSED, routes: stubs({ tasks_snapshot: [] }) });
      await page.goto(url);
      await settle(page);
      await closeHost.invoke("test:close_request");
      await page.waitForTimeout(500);
      assert.equal((await closeHost.invoke("test:destroyed")).value, true);
      await context.close();
    } finally {
      await closeHost.stop();
      cleanup(closeHost.home);
    }
  });

  it("asks while a task is active; Escape and Minimize keep the window; Exit ends it", async () => {
    const guardHost = await startHost();
    try {
      const shutdown = [];
      const { page, url, context, calls } = await openApp(guardHost, {
        storage: DISMISSED,
        routes: stubs({
          tasks_snapshot: [task("q1", "queued"), task("old", "failed", "2020-01-01T00:00:00Z")],
          shutdown_app: () => {
            shutdown.push(1);
            return { ok: false, error: "Task engine is gone" };
          },
        }),
      });
      await page.goto(url);
      await settle(page);
      const dialog = page.getByRole("dialog", { name: "Tasks still running" });
      await guardHost.invoke("test:close_request");
      await dialog.waitFor();
      assert.ok((await dialog.textContent()).includes("1 task(s) are not finished yet"));
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal((await guardHost.invoke("test:destroyed")).value, false);

      await guardHost.invoke("test:close_request");
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Minimize" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.ok(calls.some((c) => c.cmd === "plugin:window|minimize"));
      assert.equal((await guardHost.invoke("test:destroyed")).value, false);

      await guardHost.invoke("test:close_request");
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Exit anyway" }).click();
      await page.waitForTimeout(500);
      assert.equal(shutdown.length, 1);
      // shutdown_app failed: the window is destroyed instead
      assert.equal((await guardHost.invoke("test:destroyed")).value, true);
      await context.close();
    } finally {
      await guardHost.stop();
      cleanup(guardHost.home);
    }
  });
});

describe("failures", () => {
  it("shows a back-end failure text verbatim in a red toast", async () => {
    const { page, url, context } = await openApp(host, { storage: DISMISSED });
    const reply = page.waitForResponse((r) => r.url().startsWith("http://ipc.localhost/invoke") && r.request().postDataJSON()?.cmd === "dependency_status");
    await page.goto(url);
    const envelope = await (await reply).json();
    if (envelope.ok) {
      // the tool manager answers: nothing fails at start-up to look at here
      await context.close();
      return;
    }
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: envelope.error });
    await toast.waitFor();
    assert.equal(await toast.getAttribute("data-type"), "error");
    assert.equal((await toast.locator("[data-title]").textContent()).trim(), envelope.error);
    assert.match(await toast.getAttribute("style"), /border-left: 2px solid var\(--destructive\)/);
    await context.close();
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
      await page.waitForTimeout(300);
      assert.equal((await langHost.invoke("app_settings")).value.language, "zh");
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
    for (const language of ["en", "zh"]) {
      await host.invoke("set_language", { language });
      for (const scheme of ["light", "dark"]) {
        const { page, url, context } = await openApp(host, {
          storage: { ...DISMISSED, "tessary:color-scheme": scheme },
          routes: stubs({
            tasks_snapshot: [task("t1", "running"), task("t2", "queued"), task("t3", "success", "2024-05-01T08:00:00Z")],
            dependency_status: [{ tool: "bbdown", label: "BBDown", required: true, available: false }],
          }),
        });
        await page.goto(url);
        await settle(page);
        await page.waitForTimeout(400);
        await page.screenshot({ path: join(artifactsDir, `frame-${scheme}-${language}.png`) });
        await page.locator('[data-section="settings"]').click();
        await page.waitForTimeout(400);
        await page.screenshot({ path: join(artifactsDir, `settings-${scheme}-${language}.png`) });
        await context.close();
      }
    }
    await host.invoke("set_language", { language: "auto" });
  });
});
