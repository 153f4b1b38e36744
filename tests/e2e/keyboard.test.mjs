// The dialogs, the notification region and the section tabs driven by the keyboard alone, against
// tessary-headless: where the focus goes when a dialog opens, while it is open and when it closes.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, realpathSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { cleanup, closeBrowsers, makeHome, openApp, sourceDir, startHost, until } from "./harness.mjs";
import { startPassport } from "./passport.mjs";
import { enqueueTask, toolsOnPath } from "./seed.mjs";
import { accessibilityFailures } from "./axe.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };

/** Where the focus is: the element's name, whether it sits in a dialog, the notifications or a tab list. */
function focused(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return { name: null, in: null };
    const name = (a.getAttribute("aria-label") ?? a.textContent ?? "").trim();
    const place = a.closest('[role="dialog"]') ? "dialog" : a.closest("[data-notification-region]") ? "notifications" : "page";
    return { name, in: place, disabled: a.disabled || a.getAttribute("aria-disabled") === "true", section: a.dataset.section ?? null };
  });
}

/** Presses `key` `times` times and gives where the focus went after each press. */
async function walk(page, key, times) {
  const stops = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    stops.push(await focused(page));
  }
  return stops;
}

after(async () => {
  await closeBrowsers();
});

describe("start-up tips", () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
    if (host) cleanup(host.home);
  });

  it("take the focus, keep Tab inside, hand the focus on from a disabled button and close on one Escape", async () => {
    const { page, url, context } = await openApp(host);
    try {
      await page.goto(url);
      const dialog = page.getByRole("dialog", { name: "Getting Started" });
      await dialog.waitFor();
      await until(async () => (await focused(page)).name === "Next tip", { what: "the focus on Next tip" });
      assert.deepEqual(await accessibilityFailures(page), []);

      // Tab and Shift+Tab go round the enabled controls of the dialog, never to the page behind it
      const forward = await walk(page, "Tab", 6);
      assert.deepEqual(forward.map((s) => s.in), Array(6).fill("dialog"));
      assert.deepEqual(new Set(forward.map((s) => s.name)), new Set(["Close", "Next tip"]));
      const backward = await walk(page, "Shift+Tab", 6);
      assert.deepEqual(backward.map((s) => s.in), Array(6).fill("dialog"));

      // to the last slide: "Next tip" turns disabled under the focus, which moves to its neighbour
      await dialog.getByRole("button", { name: "Next tip" }).focus();
      await page.keyboard.press("Enter");
      await dialog.locator('[data-slide="1"]:not([inert])').waitFor();
      assert.equal((await focused(page)).name, "Next tip");
      await page.keyboard.press("Enter");
      await until(async () => (await focused(page)).name === "Don't show again", { what: "the focus on Don't show again" });
      assert.equal((await focused(page)).in, "dialog");
      assert.equal(await dialog.getByRole("button", { name: "Next tip" }).isDisabled(), true);
      const onLast = await walk(page, "Tab", 4);
      assert.deepEqual(onLast.map((s) => s.name), ["Close", "Previous tip", "Don't show again", "Close"]);

      // Enter on a sidebar entry behind the dialog cannot happen; one Escape closes the dialog
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => localStorage.getItem("tessary:startup-tips-dismissed")), null);
      assert.equal(await page.locator('[data-section="tasks"][aria-current="page"]').count(), 1);

      // "Don't show again" by the keyboard
      await page.reload();
      await dialog.waitFor();
      await until(async () => (await focused(page)).name === "Next tip", { what: "the focus on Next tip" });
      await page.keyboard.press("Enter");
      await dialog.locator('[data-slide="1"]:not([inert])').waitFor();
      await page.keyboard.press("Enter");
      await until(async () => (await focused(page)).name === "Don't show again", { what: "the focus on Don't show again" });
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => localStorage.getItem("tessary:startup-tips-dismissed")), "1");
    } finally {
      await context.close();
    }
  });
});

describe("close guard", () => {
  let host;
  before(async () => {
    host = await startHost();
    await enqueueTask(host, "Still running", ["hang"]);
  });
  after(async () => {
    await host?.invoke("test:cancel_all").catch(() => {});
    await host?.stop();
    if (host) cleanup(host.home);
  });

  it("starts on Cancel, keeps Tab inside, returns the focus and keeps it in the dialog while exiting", async () => {
    // the shutdown is held unanswered, so the dialog stays busy for as long as the test needs
    const { page, url, context } = await openApp(host, {
      storage: DISMISSED,
      routes: async (route, body) => body.cmd === "shutdown_app",
    });
    try {
      await page.goto(url);
      await page.locator('[data-status="running"]').waitFor();
      const dialog = page.getByRole("dialog", { name: "Tasks still running" });
      const entry = page.locator('[data-section="aria2"]');
      await entry.focus();

      await host.invoke("test:close_request");
      await dialog.waitFor();
      await until(async () => (await focused(page)).name === "Cancel", { what: "the focus on Cancel" });
      assert.deepEqual(await accessibilityFailures(page), []);
      assert.deepEqual(
        (await walk(page, "Tab", 4)).map((s) => `${s.in}:${s.name}`),
        ["dialog:Minimize", "dialog:Exit anyway", "dialog:Close", "dialog:Cancel"],
      );
      assert.deepEqual((await walk(page, "Shift+Tab", 2)).map((s) => s.name), ["Close", "Exit anyway"]);
      // Enter on the aria2 entry behind the dialog would open its page: the focus never gets there
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).section === "aria2", { what: "the focus back on the sidebar entry" });
      assert.equal(await page.locator('[data-section="tasks"][aria-current="page"]').count(), 1);

      // Minimize by the keyboard closes the dialog and gives the focus back as well
      await host.invoke("test:close_request");
      await dialog.waitFor();
      await until(async () => (await focused(page)).name === "Cancel", { what: "the focus on Cancel" });
      await page.keyboard.press("Tab");
      const minimized = page.waitForResponse((r) => r.request().postDataJSON()?.cmd === "plugin:window|minimize");
      await page.keyboard.press("Enter");
      await minimized;
      await dialog.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).section === "aria2", { what: "the focus back on the sidebar entry" });

      // Exit anyway disables every button but the close button: the focus stays in the dialog
      await host.invoke("test:close_request");
      await dialog.waitFor();
      await until(async () => (await focused(page)).name === "Cancel", { what: "the focus on Cancel" });
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal((await focused(page)).name, "Exit anyway");
      await page.keyboard.press("Enter");
      await dialog.locator('[aria-busy="true"]').waitFor();
      await until(async () => (await focused(page)).name === "Close", { what: "the focus on the close button" });
      assert.deepEqual(await focused(page), { name: "Close", in: "dialog", disabled: false, section: null });
      // busy: Escape does not cancel the exit
      await page.keyboard.press("Escape");
      assert.equal(await dialog.count(), 1);
    } finally {
      await context.close();
    }
  });
});

describe("Bilibili login dialogs", () => {
  let host;
  let passport;
  before(async () => {
    passport = await startPassport();
    const home = makeHome();
    const bin = join(home, "tools");
    mkdirSync(bin);
    copyFileSync(join(sourceDir, "tests/fakes/bilibili/BBDown"), join(bin, "BBDown"));
    host = await startHost({
      home,
      env: {
        PATH: `${realpathSync(bin)}:/usr/bin:/bin`,
        TESSARY_BILIBILI_PASSPORT_BASE: passport.base,
        TESSARY_BILIBILI_API_BASE: passport.base,
        TESSARY_BILIBILI_POLL_INTERVAL_MS: "100",
      },
    });
  });
  after(async () => {
    await host?.stop();
    await passport?.close();
    if (host) cleanup(host.home);
  });

  it("run the QR login and the sign-out by the keyboard, the focus following the login button", async () => {
    let heldLogout = null;
    let holdLogout = false;
    const { page, url, context } = await openApp(host, {
      storage: DISMISSED,
      routes: async (route, body) => {
        if (body.cmd !== "bilibili_logout" || !holdLogout) return false;
        heldLogout = route;
        return true;
      },
    });
    try {
      await page.goto(url);
      await page.locator('[data-section="bilibili"]').click();
      const login = page.locator('[data-login-button="idle"]');
      await login.focus();

      // the QR dialog has nothing to press but its close button, which takes the focus
      await page.keyboard.press("Enter");
      const qr = page.getByRole("dialog", { name: "Bilibili QR Login" });
      await qr.getByRole("img", { name: "Login QR code" }).waitFor();
      await until(async () => (await focused(page)).name === "Close", { what: "the focus on Close" });
      assert.deepEqual(await accessibilityFailures(page), []);
      assert.deepEqual((await walk(page, "Tab", 2)).map((s) => `${s.in}:${s.name}`), ["dialog:Close", "dialog:Close"]);
      await page.keyboard.press("Escape");
      await qr.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).name === "QR Login", { what: "the focus back on QR Login" });

      // a completed login replaces the button: the sign-out button takes the focus
      await page.keyboard.press("Enter");
      await qr.getByRole("img", { name: "Login QR code" }).waitFor();
      passport.scan();
      await qr.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).name === "Sign Out", { what: "the focus on Sign Out" });

      // the confirmation starts on Cancel, keeps Tab inside and gives the focus back on Escape
      await page.keyboard.press("Enter");
      const confirm = page.getByRole("dialog", { name: "Sign out?" });
      await confirm.waitFor();
      await until(async () => (await focused(page)).name === "Cancel", { what: "the focus on Cancel" });
      assert.deepEqual(await accessibilityFailures(page), []);
      assert.deepEqual((await walk(page, "Tab", 3)).map((s) => `${s.in}:${s.name}`), ["dialog:Sign Out", "dialog:Close", "dialog:Cancel"]);
      await page.keyboard.press("Escape");
      await confirm.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).name === "Sign Out", { what: "the focus back on Sign Out" });
      assert.equal((await focused(page)).in, "page");

      // confirming turns the button busy: the focus moves to Cancel, Escape waits for the answer
      holdLogout = true;
      await page.keyboard.press("Enter");
      await confirm.waitFor();
      await until(async () => (await focused(page)).name === "Cancel", { what: "the focus on Cancel" });
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await until(() => heldLogout !== null, { what: "the sign-out request" });
      await until(async () => (await focused(page)).name === "Cancel", { what: "the focus handed to Cancel" });
      await page.keyboard.press("Escape");
      assert.equal(await confirm.count(), 1);
      await heldLogout.continue();
      await confirm.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).name === "QR Login", { what: "the focus on QR Login" });
    } finally {
      await context.close();
    }
  });
});

describe("media inspection dialog", () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
    if (host) cleanup(host.home);
  });

  it("starts on its close button and returns the focus to the inspect button", async () => {
    const clip = join(host.home, "clip.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-c:v", "mpeg4", clip]);
    await host.invoke("test:dialog_answers", { answers: [[clip]] });
    const { page, url, context } = await openApp(host, { storage: DISMISSED });
    try {
      await page.goto(url);
      await page.locator('[data-section="media"]').click();
      await page.locator("[data-dropzone]").focus();
      await page.keyboard.press("Enter");
      await page.locator(`[data-input="${clip}"]`).waitFor();
      const inspect = page.getByRole("button", { name: "Inspect first file" });
      await inspect.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Media Info" });
      await dialog.locator("[data-inspection-summary]").filter({ hasText: "MPEG-4" }).waitFor();
      await until(async () => (await focused(page)).name === "Close", { what: "the focus on Close" });
      assert.deepEqual(await accessibilityFailures(page), []);
      // the report is a Tab stop of its own, so that the keyboard can scroll it
      assert.deepEqual((await walk(page, "Tab", 3)).map((s) => `${s.in}:${s.name}`), ["dialog:Copy", "dialog:Media Info", "dialog:Close"]);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).name === "Inspect first file", { what: "the focus back on the inspect button" });
    } finally {
      await context.close();
    }
  });
});

describe("probe output dialog", () => {
  let host;
  before(async () => {
    const home = makeHome();
    const scratch = join(home, "scratch");
    mkdirSync(scratch);
    host = await startHost({
      home,
      env: { PATH: `${join(sourceDir, "tests/fakes/ytdlp")}:/usr/bin:/bin`, PIPX_BIN_DIR: scratch, FAKE_YTDLP_DIR: scratch },
    });
  });
  after(async () => {
    await host?.stop();
    if (host) cleanup(host.home);
  });

  it("starts on its close button and returns the focus to the probe button", async () => {
    const { page, url, context } = await openApp(host, { storage: DISMISSED });
    try {
      await page.goto(url);
      await page.locator('[data-section="network"]').click();
      await page.getByLabel("Video URL", { exact: true }).focus();
      await page.keyboard.type("fake://env");
      const probe = page.locator('[data-probe="formats"]:not([aria-disabled])');
      await probe.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Available formats" });
      await dialog.locator("[data-probe-output]").filter({ hasText: "arg=--list-formats" }).waitFor();
      await until(async () => (await focused(page)).name === "Close", { what: "the focus on Close" });
      assert.deepEqual(await accessibilityFailures(page), []);
      assert.deepEqual(
        (await walk(page, "Tab", 3)).map((s) => `${s.in}:${s.name}`),
        ["dialog:Available formats", "dialog:Copy", "dialog:Close"],
      );
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).name === "View formats", { what: "the focus back on the probe button" });
    } finally {
      await context.close();
    }
  });
});

describe("notification region", () => {
  let host;
  before(async () => {
    // every required tool at hand: no start-up notice stands beside the notifications of the tests
    const home = makeHome();
    host = await startHost({ home, env: toolsOnPath(home, ["BBDown", "yt-dlp", "ffmpeg", "mediainfo", "deno"]) });
  });
  after(async () => {
    await host?.stop();
    if (host) cleanup(host.home);
  });

  /** The last element of the page in the Tab order, outside the notification region. */
  const focusLastControl = (page) =>
    page.evaluate(() => {
      const all = [...document.querySelectorAll("button, a[href], input, select, textarea, [tabindex]")].filter(
        (e) => e.tabIndex >= 0 && !e.disabled && e.checkVisibility() && !e.closest("[data-notification-region]"),
      );
      const last = all[all.length - 1];
      last.focus();
      return (last.getAttribute("aria-label") ?? last.textContent).trim();
    });

  it("is named Notifications, lets forward Tab leave it and gives the focus back when a notification closes", async () => {
    const { page, url, context } = await openApp(host, { storage: DISMISSED });
    try {
      await page.goto(url);
      await page.locator('[data-section="settings"]').click();
      await page.getByRole("tab", { name: "About" }).click();
      const region = page.getByRole("region", { name: "Notifications" });
      assert.equal(await region.count(), 1);

      // the update check fails (no server): a red notification, held open under the pointer
      await page.getByRole("button", { name: "Check for updates" }).focus();
      await page.keyboard.press("Enter");
      const toast = page.locator('[data-sonner-toast][data-type="error"]');
      await toast.waitFor();
      await toast.hover();
      assert.equal(await page.locator("[data-sonner-toast]").count(), 1);
      assert.deepEqual(await accessibilityFailures(page), []);

      // forward Tab from the page's last control runs through the notification and out of it
      const last = await focusLastControl(page);
      const stops = await walk(page, "Tab", 3);
      assert.deepEqual(stops.slice(0, 2).map((s) => s.in), ["notifications", "notifications"]);
      assert.equal(stops[1].name, "Close notification");
      assert.notEqual(stops[2].in, "notifications");
      assert.notEqual(stops[2].name, last);

      // closing it from the keyboard gives the focus back to where it came from
      assert.equal(await focusLastControl(page), last);
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal((await focused(page)).name, "Close notification");
      await page.keyboard.press("Enter");
      await toast.waitFor({ state: "detached" });
      await until(async () => (await focused(page)).name === last, { what: "the focus back on the last control" });
    } finally {
      await context.close();
    }
  });

  it("leaves the focus in a field clicked right after closing a notification", async () => {
    const { page, url, context } = await openApp(host, { storage: DISMISSED });
    try {
      // the page's timers stand still while the field is clicked: the closed notification is
      // still on its way out, whatever the speed of the machine
      await context.clock.install();
      await page.goto(url);
      await page.locator('[data-section="settings"]').click();
      await page.getByRole("tab", { name: "About" }).click();
      await page.getByRole("button", { name: "Check for updates" }).click();
      const toast = page.locator('[data-sonner-toast][data-type="error"]');
      await toast.waitFor();
      // the pointer holds the notification open (also through the jump of the clock below)
      await toast.hover();
      await page.getByRole("tab", { name: "General" }).focus();
      await page.keyboard.press("Enter");
      const proxy = page.getByRole("textbox", { name: "Global proxy" });
      assert.equal(await proxy.inputValue(), "");

      await context.clock.pauseAt((await page.evaluate(() => Date.now())) + 60000);
      await toast.getByRole("button", { name: "Close notification" }).click();
      await proxy.click();
      await page.keyboard.type("http://127.0.0.1:3128");
      await context.clock.runFor(2000);
      await toast.waitFor({ state: "detached" });
      await page.keyboard.type("/");
      assert.equal(await proxy.inputValue(), "http://127.0.0.1:3128/");
      assert.equal(await proxy.evaluate((e) => e === document.activeElement), true);
    } finally {
      await context.close();
    }
  });

  it("is named in Chinese", async () => {
    await host.invoke("set_language", { language: "zh" });
    const { page, url, context } = await openApp(host, { storage: { ...DISMISSED, "tessary:language": "zh" } });
    try {
      await page.goto(url);
      await page.getByRole("navigation", { name: "主要功能" }).waitFor();
      assert.equal(await page.getByRole("region", { name: "通知" }).count(), 1);
    } finally {
      await context.close();
      await host.invoke("set_language", { language: "en" });
    }
  });
});

describe("section tabs", () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
    if (host) cleanup(host.home);
  });

  for (const scheme of ["light", "dark"]) {
    it(`are one Tab stop moved by the arrow keys, chosen by Enter, with a visible ring (${scheme})`, async () => {
      const { page, url, context } = await openApp(host, { storage: { ...DISMISSED, "tessary:color-scheme": scheme } });
      try {
        await page.goto(url);
        await page.locator('[data-section="media"]').click();
        const list = page.getByRole("tablist", { name: "Choose a media workflow" });
        const tabs = list.getByRole("tab");
        assert.equal(await tabs.count(), 6);
        const stops = await tabs.evaluateAll((els) => els.filter((e) => e.tabIndex === 0).map((e) => e.textContent));
        assert.deepEqual(stops, ["PR Smart Compat"]);

        // Shift+Tab from the drop zone lands on the chosen tab
        await page.locator("[data-dropzone]").focus();
        await page.keyboard.press("Shift+Tab");
        assert.equal((await focused(page)).name, "PR Smart Compat");
        const ring = await page.evaluate(() => getComputedStyle(document.activeElement).boxShadow);
        const card = await page.evaluate(() => getComputedStyle(document.querySelector("main")).backgroundColor);
        assert.ok(ring.includes(card), `the ring keeps a gap in the card colour ${card}: ${ring}`);
        assert.ok(ring.includes("rgb(10, 132, 255)"), ring);

        // arrows move the focus only; Enter chooses; Home, End and the ends wrap
        await page.keyboard.press("ArrowRight");
        assert.equal((await focused(page)).name, "Transcode");
        assert.equal(await list.getByRole("tab", { selected: true }).textContent(), "PR Smart Compat");
        await page.keyboard.press("Enter");
        await list.getByRole("tab", { name: "Transcode", selected: true }).waitFor();
        assert.deepEqual((await walk(page, "ArrowLeft", 2)).map((s) => s.name), ["PR Smart Compat", "Image & Frame Export"]);
        assert.equal((await walk(page, "Home", 1))[0].name, "PR Smart Compat");
        assert.equal((await walk(page, "End", 1))[0].name, "Image & Frame Export");
        await page.keyboard.press("Space");
        await list.getByRole("tab", { name: "Image & Frame Export", selected: true }).waitFor();

        // the chosen tab controls the panel, which names it
        const selected = list.getByRole("tab", { selected: true });
        const panelId = await selected.getAttribute("aria-controls");
        const panel = page.getByRole("tabpanel", { name: "Image & Frame Export" });
        assert.equal(await panel.getAttribute("id"), panelId);
        assert.equal(await panel.locator("[data-dropzone]").count(), 1);

        // Tab leaves the bar for the panel
        await selected.focus();
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.closest('[role="tabpanel"]') !== null), true);
      } finally {
        await context.close();
      }
    });
  }

  it("keep a disabled submit button with a reason in the Tab order, named, showing why", async () => {
    const { page, url, context, calls } = await openApp(host, { storage: DISMISSED });
    try {
      await page.goto(url);
      await page.locator('[data-section="media"]').click();
      const submit = page.getByRole("button", { name: "Add to task queue" });
      assert.equal(await submit.getAttribute("aria-disabled"), "true");
      await page.getByRole("tab", { name: "PR Smart Compat" }).focus();
      // backwards from the tab bar: the submit button is the stop before it
      await page.keyboard.press("Shift+Tab");
      assert.deepEqual(await focused(page), { name: "Add to task queue", in: "page", disabled: true, section: null });
      await page.getByRole("tooltip", { name: "Add media files first" }).waitFor();
      await page.keyboard.press("Enter");
      await page.keyboard.press("Space");
      assert.equal(calls.filter((c) => c.cmd === "media_pr_submit" || c.cmd === "media_submit").length, 0);
    } finally {
      await context.close();
    }
  });
});
