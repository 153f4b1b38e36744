// The window in the user's colour scheme from its first frame; texts that say what happens (the
// folder a blank field uses, a relative folder refused, the file chooser in the interface
// language); and the notices that keep out of the way: beside the content rather than over it,
// under a modal dialog's dimmed background, and once a run.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { afterEach, test } from "node:test";
import { promisify } from "node:util";

import { appReady, binary, By, exitCode, invoke, makeHome, saveScreenshot, startWindow, until, waitFor, x11 } from "./support.mjs";

const run = promisify(execFile);

let open = [];
let homes = new Set();
async function windowFor(options) {
  const w = await startWindow(options);
  open.push(w);
  homes.add(w.home);
  return w;
}
afterEach(async () => {
  for (const w of open) await w.stop();
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
  open = [];
  homes = new Set();
});

const STATE = ".local/share/org.corvel.tessary/window-state.json";
const THEMES = '//div[@role="radiogroup"][.//button[normalize-space()="Dark"]]';
const themeRadio = (label) => By.xpath(`${THEMES}//button[@role="radio"][normalize-space()="${label}"]`);

function savedScheme(home) {
  try {
    return JSON.parse(fs.readFileSync(path.join(home, STATE), "utf8")).colorScheme;
  } catch {
    return null;
  }
}

// The program on its own (no WebDriver), as a user starts it.
function startPlain(home) {
  const env = { ...process.env };
  for (const key of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS", "WAYLAND_DISPLAY"]) delete env[key];
  Object.assign(env, { HOME: home, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus", NO_AT_BRIDGE: "1" });
  return spawn(binary, [], { env, stdio: ["ignore", "ignore", "inherit"] });
}

// The mean colour of a window's contents as [r, g, b].
async function meanColour(id) {
  const { stdout } = await run("import", ["-window", id, "-resize", "1x1!", "-depth", "8", "rgb:-"], { encoding: "buffer" });
  return [...stdout.subarray(0, 3)];
}

const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

test("the window paints the chosen theme from its first frame, and keeps the choice", async () => {
  const home = makeHome();
  const first = await windowFor({ home });
  const { driver } = first;
  await appReady(driver);
  await driver.findElement(By.css('nav [data-section="settings"]')).click();
  await driver.wait(until.elementLocated(themeRadio("Dark")), 20000);
  // the page tells the window each choice; "System" is kept as such
  for (const [label, kept] of [["Dark", "dark"], ["System", "system"], ["Light", "light"], ["Dark", "dark"]]) {
    await driver.findElement(themeRadio(label)).click();
    await waitFor(driver, async () => savedScheme(home) === kept, `the window did not keep ${label}`);
  }
  assert.equal(await driver.executeScript("return document.documentElement.classList.contains('dark')"), true);
  await x11("close", first.pid);
  assert.equal(await exitCode(home), 0);
  await first.stop();
  open = open.filter((w) => w !== first);

  // Every frame from the first one the window shows is dark: the window's own, the web view's
  // before the page arrives, the first document's static frame, the application.
  const app = startPlain(home);
  try {
    const found = async () => {
      try {
        const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid)]);
        return stdout.trim().split("\n")[0] || null;
      } catch {
        return null;
      }
    };
    let id = null;
    for (let tries = 0; !id; tries++) {
      assert.ok(tries < 600 && app.exitCode === null, "the window did not appear");
      id = await found();
      if (!id) await new Promise((r) => setTimeout(r, 20));
    }
    const samples = [];
    for (let i = 0; i < 20; i++) samples.push(await meanColour(id));
    const light = samples.filter((s) => luminance(s) > 100);
    assert.deepEqual(light, [], `frames not in the dark theme among ${JSON.stringify(samples)}`);
  } finally {
    app.kill("SIGKILL");
  }
});

test("the pages name the folder a blank field uses, refuse a relative one, and title the chooser", async () => {
  const home = makeHome();
  const { driver, pid } = await windowFor({ home });
  await appReady(driver);
  const folder = path.join(home, "Media out");
  fs.mkdirSync(folder);

  // Settings: the default folder and the Chinese interface, through the page
  await driver.findElement(By.css('nav [data-section="settings"]')).click();
  const field = By.css('input[aria-label="Default export directory"]');
  await driver.wait(until.elementLocated(field), 20000, "no default folder field");
  await driver.findElement(field).sendKeys(folder);
  await driver.findElement(By.css("[data-save-settings]")).click();
  await waitFor(driver, async () => (await invoke(driver, "app_settings", {})).value.defaultOutputDirectory === folder, "not saved");
  await driver.findElement(By.xpath('//button[@role="radio"][normalize-space()="简体中文"]')).click();
  const navLabel = "return document.querySelector('nav[aria-label]').getAttribute('aria-label')";
  await waitFor(driver, async () => (await driver.executeScript(navLabel)) === "主要功能", "no Chinese");

  await driver.findElement(By.css('nav [data-section="network"]')).click();
  const hint = `默认保存到 ${folder}，即设置中选择的输出文件夹`;
  await waitFor(
    driver,
    async () => (await driver.executeScript("return document.querySelector('main').innerText")).includes(hint),
    "the web video page does not name the settings' folder",
  );
  await driver.findElement(By.css('nav [data-section="music"]')).click();
  await waitFor(
    driver,
    async () => (await driver.findElements(By.css(`input[placeholder="留空则保存到 ${folder}"]`))).length > 0,
    "the music page does not name the settings' folder",
  );

  // web video: a relative folder blocks the submit button, which says why
  await driver.findElement(By.css('nav [data-section="network"]')).click();
  const url = await driver.wait(until.elementLocated(By.css("#network-url")), 20000, "no address field");
  await url.sendKeys("https://example.com/v");
  await driver.findElement(By.css("#network-outputDirectory")).sendKeys("rel dir");
  const refused = "输出文件夹“rel dir”不是完整路径；请选择文件夹，或从根目录起输入完整路径";
  await waitFor(
    driver,
    async () =>
      driver.executeScript(`
        const button = document.querySelector('main [data-submit]');
        button.focus();
        const ids = (button.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
        return ids.some((id) => (document.getElementById(id)?.textContent || '').includes(arguments[0]));`, refused),
    "the submit button does not say the folder is refused",
  );

  // the file chooser opens with a Chinese title
  await driver.findElement(By.css('main button[aria-label="选择输出目录"]')).click();
  await waitFor(
    driver,
    async () => {
      try {
        await x11("close", pid, "选择文件夹");
        return true;
      } catch {
        return false;
      }
    },
    "no file chooser titled 选择文件夹",
  );
});

test("the missing-tools notice keeps beside the content, under a dialog, and once a run", async () => {
  const home = makeHome();
  // a download that runs until the test ends, for the close guard's dialog
  fs.writeFileSync(
    path.join(home, "fake-bin", "yt-dlp"),
    `#!/bin/sh\ncase "$*" in *example.com/v*) echo '[download]  10.0% of 1.00MiB'; sleep 120;; *--version*) echo 2023.03.04;; esac\n`,
    { mode: 0o755 },
  );
  const { driver, pid } = await windowFor({ home });
  const tools = await (async () => {
    await driver.wait(until.elementLocated(By.css("nav[aria-label]")), 30000);
    return invoke(driver, "dependency_status", {});
  })();
  assert.ok(tools.ok && tools.value.some((d) => d.required && !d.available), "this machine lacks no required tool");
  // the start-up tips first; the notice comes once they are closed
  await driver.wait(until.elementLocated(By.css('[role="dialog"]')), 20000);
  await driver.executeScript("document.activeElement && document.activeElement.blur()");
  await driver.findElement(By.css("body")).sendKeys("\uE00C");
  const notice = By.css('[data-sonner-toast][data-type="warning"]');
  await driver.wait(until.elementLocated(notice), 20000, "no notice about the missing tools");

  // The scroller of the work area ends above the notice.
  const placement = () =>
    driver.executeScript(`
      const toast = document.querySelector('[data-sonner-toast][data-type="warning"]');
      const main = document.querySelector('main');
      return { toastTop: toast.getBoundingClientRect().top, mainBottom: main.getBoundingClientRect().bottom };`);
  await waitFor(
    driver,
    async () => {
      const p = await placement();
      return p.mainBottom <= p.toastTop;
    },
    "the notice covers the work area",
  );
  await saveScreenshot(driver, "notice-placement.png");

  // A modal dialog (the close guard, with a task running) dims the notice with the page.
  const submitted = await invoke(driver, "network_submit", { intent: { type: "manual", data: { argv: ["https://example.com/v"] } } });
  assert.equal(submitted.ok, true, JSON.stringify(submitted));
  // pointing at the notice holds it open
  await driver.actions().move({ origin: await driver.findElement(notice) }).perform();
  await x11("close", pid);
  await driver.wait(until.elementLocated(By.css('[role="dialog"]')), 20000, "no close guard");
  const onTop = await driver.executeScript(`
    const toast = document.querySelector('[data-sonner-toast][data-type="warning"]');
    if (!toast) return "gone";
    const r = toast.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return toast.contains(hit) ? "notice" : "dialog";`);
  assert.notEqual(onTop, "notice", "the notice stands above the dialog's dimmed background");
  await saveScreenshot(driver, "notice-under-dialog.png");

  // Reloaded (without the tips, which hold notices back), the page does not repeat the notice of
  // this run.
  await driver.executeScript('localStorage.setItem("tessary:startup-tips-dismissed", "1"); location.reload()');
  // the badge on Settings: the page has its answer about the tools again
  await waitFor(
    driver,
    async () => {
      try {
        return await driver.executeScript(
          "const e = document.querySelector('nav [data-section=\"settings\"]'); return !!e && /not ready/.test(e.getAttribute('aria-label') + e.textContent);",
        );
      } catch {
        return false;
      }
    },
    "the reloaded page does not show the missing tools",
    90000,
  );
  const shownAgain = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let seen = false;
    const look = () => { if (document.querySelector('[data-sonner-toast][data-type="warning"]')) seen = true; };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { childList: true, subtree: true });
    look();
    // a notice would follow the language and the tools' answer within a few frames
    window.__TESSARY__.invoke("app_settings", {}).then(() =>
      requestAnimationFrame(() => setTimeout(() => { observer.disconnect(); done(seen); }, 1000)));`);
  assert.equal(shownAgain, false, "the notice came again after the reload");
});
