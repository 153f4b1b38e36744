// The real window through WebDriver, showing the application's own front end: clicks in the page,
// the permission list, the opener's link clicks, navigation, size, zoom keys, the close request,
// dialogs and local storage.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { afterEach, test } from "node:test";

import {
  alive,
  appReady,
  By,
  colourCount,
  decodePng,
  dominantColour,
  exitCode,
  invoke,
  makeHome,
  missingGlyphs,
  openerCalls,
  saveScreenshot,
  startAttachableWindow,
  startWindow,
  until,
  waitFor,
  x11,
  x11Output,
} from "./support.mjs";

let open = [];
async function windowFor(options) {
  const w = await startWindow(options);
  open.push(w);
  homes.add(w.home);
  return w;
}
let homes = new Set();
afterEach(async () => {
  for (const w of open) await w.stop();
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
  open = [];
  homes = new Set();
});

// The language choice is the group holding "简体中文" (the theme choice has a "System" too).
const LANGUAGES = '//div[@role="radiogroup"][.//button[normalize-space()="简体中文"]]';
const radio = (label) => By.xpath(`${LANGUAGES}//button[@role="radio"][normalize-space()="${label}"]`);
const navLabel = (driver) => driver.executeScript("return document.querySelector('nav[aria-label]').getAttribute('aria-label')");

// The language choice has settled: the chosen option is checked and the group takes clicks again
// (it is disabled until the back end has answered).
async function languageSettled(driver, label, nav) {
  await waitFor(
    driver,
    async () => {
      const checked = await (await driver.findElement(radio(label))).getAttribute("aria-checked");
      const group = await driver.findElement(By.xpath(LANGUAGES));
      return checked === "true" && (await group.getAttribute("aria-disabled")) === null && (await navLabel(driver)) === nav;
    },
    `the language did not become ${label}`,
  );
}

test("a click in the page reaches the back end and its answer is shown", async () => {
  const { driver } = await windowFor();
  // the session may start before the page has loaded
  await waitFor(driver, async () => (await driver.getTitle()) === "Tessary", "the page did not load");
  assert.equal(await driver.getCurrentUrl(), "tessary://localhost/");
  await appReady(driver);
  assert.equal(await navLabel(driver), "Primary features");

  // Settings shows what app_settings answered; choosing a language calls set_language.
  await driver.findElement(By.css('nav [data-section="settings"]')).click();
  await driver.wait(until.elementLocated(radio("简体中文")), 20000);
  assert.equal(await (await driver.findElement(radio("System"))).getAttribute("aria-checked"), "true");
  await driver.findElement(radio("简体中文")).click();
  await languageSettled(driver, "简体中文", "主要功能");
  assert.equal((await invoke(driver, "app_settings", {})).value.language, "zh");
  assert.equal(await driver.findElements(By.css('[data-sonner-toast][data-type="error"]')).then((t) => t.length), 0);
  await saveScreenshot(driver, "window-zh.png");
  // Every Chinese label is drawn with real glyphs, not the boxes of a missing font.
  const zh = await missingGlyphs(driver);
  assert.ok(zh.checked.length >= 10, `few Chinese characters shown: ${zh.checked}`);
  assert.equal(zh.missing, "", `drawn as missing glyphs: ${zh.missing}`);

  // After a reload the page takes its language from the back end's answer, not from what it kept.
  await driver.executeScript('localStorage.setItem("tessary:language", "en")');
  await driver.navigate().refresh();
  await appReady(driver);
  await waitFor(driver, async () => (await navLabel(driver)) === "主要功能", "the stored language was not applied");
  await driver.findElement(By.css('nav [data-section="settings"]')).click();
  await driver.wait(until.elementLocated(radio("English")), 20000).click();
  await languageSettled(driver, "English", "Primary features");
  await saveScreenshot(driver, "window-en.png");
  // In English the language choice still names Chinese in Chinese.
  const en = await missingGlyphs(driver);
  assert.ok(en.checked.includes("简体中文".slice(0, 1)), `no Chinese shown: ${en.checked}`);
  assert.equal(en.missing, "", `drawn as missing glyphs: ${en.missing}`);
  const settings = await invoke(driver, "app_settings", {});
  assert.equal(settings.value.language, "en");
  assert.deepEqual(Object.keys(settings.value).sort(), ["cookieFiles", "defaultOutputDirectory", "dependencyPreference", "language", "proxy"]);

  // The page's inline script is admitted by its hash in the policy the shell sent with the page;
  // a script of other text is not. (The copy is run with a dark scheme stored, to see it ran.)
  const probe = await driver.executeScript(`
    const html = document.documentElement;
    const dark = html.classList.contains("dark");
    const stored = localStorage.getItem("tessary:color-scheme");
    const inline = document.querySelector("head script:not([src])").textContent;
    localStorage.setItem("tessary:color-scheme", "dark");
    html.classList.remove("dark");
    const same = document.createElement("script");
    same.textContent = inline;
    document.head.appendChild(same);
    const ran = html.classList.contains("dark");
    const other = document.createElement("script");
    other.textContent = "document.documentElement.dataset.probe = '1'";
    document.head.appendChild(other);
    if (stored === null) localStorage.removeItem("tessary:color-scheme"); else localStorage.setItem("tessary:color-scheme", stored);
    html.classList.toggle("dark", dark);
    return { ran, other: html.dataset.probe ?? null };`);
  assert.deepEqual(probe, { ran: true, other: null });

  // The screenshot shows the rendered frame: the sidebar and the page in their own colours.
  const { png } = await saveScreenshot(driver, "window.png");
  const image = decodePng(png);
  assert.equal(image.width, 1280);
  assert.equal(image.height, 800);
  const areas = await driver.executeScript(`
    const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
    const nav = document.querySelector("nav[aria-label]"), main = document.querySelector("main");
    return { nav: box(nav), main: box(main), navColour: getComputedStyle(nav).backgroundColor,
      mainColour: getComputedStyle(main).backgroundColor };`);
  // The sidebar shows its own background; the page beside it is painted in other colours.
  assert.equal(dominantColour(image, areas.nav), areas.navColour);
  assert.notEqual(dominantColour(image, areas.main), dominantColour(image, areas.nav));
  assert.ok(colourCount(image) > 100, "the screenshot holds no rendered text");
});

test("the window cannot be made smaller than 1200 x 680", async () => {
  const { driver } = await windowFor();
  const win = driver.manage().window();
  assert.deepEqual(await win.getRect(), { x: 0, y: 0, width: 1280, height: 800 });
  await win.setRect({ width: 800, height: 600 });
  const small = await win.getRect();
  assert.equal(small.width, 1200);
  assert.equal(small.height, 680);
  await win.setRect({ width: 1400, height: 900 });
  const large = await win.getRect();
  assert.equal(large.width, 1400);
  assert.equal(large.height, 900);
});

test("the permission list refuses what it does not hold and serves what it does", async () => {
  const { driver } = await windowFor();
  await appReady(driver);
  for (const cmd of ["plugin:window|close", "plugin:window|set_title", "plugin:window|maximize", "plugin:updater|check",
    "plugin:updater|download_and_install"]) {
    const reply = await invoke(driver, cmd, { label: "main", value: "refused" });
    assert.deepEqual(reply, { ok: false, error: `Command ${cmd} not allowed by ACL` });
  }
  // The refused close did not run: the window is still there with its title.
  assert.equal(await driver.getTitle(), "Tessary");
  assert.deepEqual(await invoke(driver, "plugin:window|title", { label: "main" }), { ok: true, value: "Tessary" });
  assert.deepEqual(await invoke(driver, "plugin:tray|new", {}), {
    ok: false,
    error: "plugin:tray|new is not supported on this platform",
  });
  assert.deepEqual(await invoke(driver, "nope", {}), { ok: false, error: "Command nope not found" });

  // Allowed ones run: the theme set is the theme read back.
  assert.deepEqual(await invoke(driver, "plugin:window|set_theme", { label: "main", value: "dark" }), { ok: true, value: null });
  assert.deepEqual(await invoke(driver, "plugin:window|theme", { label: "main" }), { ok: true, value: "dark" });
  assert.deepEqual(await invoke(driver, "plugin:window|set_theme", { label: "main", value: "light" }), { ok: true, value: null });
  assert.deepEqual(await invoke(driver, "plugin:window|theme", { label: "main" }), { ok: true, value: "light" });
  assert.deepEqual(await invoke(driver, "plugin:window|set_theme", { label: "main", value: "blue" }), {
    ok: false,
    error: "invalid args `value` for command `set_theme`: expected `light`, `dark` or null",
  });
  const downloads = await invoke(driver, "plugin:path|resolve_directory", { directory: "Download" });
  assert.ok(downloads.ok && downloads.value.endsWith("/Downloads"), JSON.stringify(downloads));
  assert.deepEqual(await invoke(driver, "plugin:path|join", { paths: ["/a", "b", "c.txt"] }), { ok: true, value: "/a/b/c.txt" });
  // The application's own commands are not subject to the list.
  assert.equal((await invoke(driver, "app_settings", {})).ok, true);
});

test("link clicks go to the system opener only when the rules say so, and the page stays", async () => {
  const { driver, home, pid } = await windowFor();
  await appReady(driver);
  await driver.executeScript(`
    const links = [
      ["file", "file:///etc/hostname", "_blank"],
      ["middle", "https://example.com/middle", "_blank"],
      ["alt", "https://example.com/alt", "_blank"],
      ["handled", "https://example.com/handled", "_blank"],
      ["same", "https://example.com/same", ""],
      ["blank", "https://example.com/blank?x=1", "_blank"],
      ["ctrl", "mailto:someone@example.com", ""],
    ];
    const box = document.createElement("div");
    box.style.cssText = "position: fixed; left: 400px; top: 120px; z-index: 2147483647; background: white;";
    for (const [id, href, target] of links) {
      const a = document.createElement("a");
      a.id = id; a.href = href; a.textContent = id; a.style.display = "block"; a.style.padding = "4px";
      if (target) a.target = target;
      box.appendChild(a);
    }
    document.body.appendChild(box);
    document.getElementById("handled").addEventListener("click", (e) => e.preventDefault());
  `);
  const link = (id) => driver.findElement(By.id(id));
  // Real pointer clicks through the X server, at the middle of each link.
  const click = async (id, button, modifiers = "") => {
    const r = await (await link(id)).getRect();
    await x11("click", pid, Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2), button, modifiers);
  };
  // Left to the web view, which opens nothing: a file: link, a middle click, an Alt click, a click
  // the page handled, and a plain click on a link without a new window (navigation is locked).
  await click("file", 1);
  await click("middle", 2);
  await click("alt", 1, "alt");
  await click("handled", 1);
  await click("same", 1);
  // Taken over: a target="_blank" link, and a Ctrl click.
  await click("blank", 1);
  await click("ctrl", 1, "ctrl");

  await waitFor(driver, async () => openerCalls(home).length >= 2, "the opener was not called");
  // A round trip through the shell after the last click: every earlier call has been answered.
  await invoke(driver, "app_settings", {});
  assert.deepEqual(openerCalls(home).sort(), ["https://example.com/blank?x=1", "mailto:someone@example.com"]);
  assert.equal(await driver.getCurrentUrl(), "tessary://localhost/");
  assert.equal((await driver.getAllWindowHandles()).length, 1);
  assert.ok(await link("blank").isDisplayed());
});

test("the opener's own commands: schemes, paths that never run, and revealing", async () => {
  const { driver, home } = await windowFor();
  await appReady(driver);
  for (const url of ["file:///etc/passwd", "ftp://example.com/x", "javascript:alert(1)"]) {
    assert.deepEqual(await invoke(driver, "plugin:opener|open_url", { url }), { ok: false, error: `Not allowed to open url ${url}` });
  }
  const dir = fs.mkdtempSync(`${home}/files-`);
  fs.writeFileSync(`${dir}/notes.txt`, "hello\n");
  fs.writeFileSync(`${dir}/tool`, "#!/bin/sh\ntouch ran\n", { mode: 0o755 });
  fs.writeFileSync(`${dir}/app.desktop`, "[Desktop Entry]\nType=Application\nExec=touch ran\n");
  const ok = { ok: true, value: null };
  assert.deepEqual(await invoke(driver, "plugin:opener|open_url", { url: "tel:+123" }), ok);
  assert.deepEqual(await invoke(driver, "plugin:opener|open_path", { path: `${dir}/notes.txt` }), ok);
  assert.deepEqual(await invoke(driver, "plugin:opener|open_path", { path: dir }), ok);
  // An executable and a desktop entry are shown in their folder instead of being run.
  assert.deepEqual(await invoke(driver, "plugin:opener|open_path", { path: `${dir}/tool` }), ok);
  assert.deepEqual(await invoke(driver, "plugin:opener|open_path", { path: `${dir}/app.desktop` }), ok);
  // Revealing takes a list of items; without a file manager the first item's folder opens once.
  assert.deepEqual(await invoke(driver, "plugin:opener|reveal_item_in_dir", { paths: [`${dir}/notes.txt`, `${dir}/tool`] }), ok);
  const missing = await invoke(driver, "plugin:opener|open_path", { path: `${dir}/missing` });
  assert.deepEqual(missing, { ok: false, error: `Failed to open path ${dir}/missing: No such file or directory (os error 2)` });
  const badPaths = { ok: false, error: "invalid args `paths` for command `reveal_item_in_dir`" };
  for (const args of [{ path: `${dir}/notes.txt` }, { paths: [] }, { paths: `${dir}/notes.txt` }, { paths: [`${dir}/notes.txt`, ""] }]) {
    assert.deepEqual(await invoke(driver, "plugin:opener|reveal_item_in_dir", args), badPaths, JSON.stringify(args));
  }
  assert.deepEqual(await invoke(driver, "plugin:opener|reveal_item_in_dir", { paths: [`${dir}/notes.txt`, `${dir}/missing`] }), {
    ok: false,
    error: `Failed to reveal ${dir}/missing: No such file or directory (os error 2)`,
  });

  await waitFor(driver, async () => openerCalls(home).length >= 6, "the opener was not called for every item");
  assert.deepEqual(openerCalls(home).sort(), [`${dir}/notes.txt`, dir, dir, dir, dir, "tel:+123"].sort());
  assert.equal(fs.existsSync(`${dir}/ran`), false);
  assert.equal(fs.existsSync(`${home}/ran`), false);
});

test("navigation stays on the application's pages and window.open opens nothing", async () => {
  const { driver } = await windowFor();
  await appReady(driver);
  assert.equal(await driver.executeScript('return window.open("https://example.com/") === null'), true);
  // The page keeps its state through every refused navigation: the marker stays.
  await driver.executeScript("window.__marker = 'kept'");
  await driver.executeScript('location.href = "https://example.com/"');
  await driver.executeScript('location.href = "file:///etc/hostname"');
  await driver.executeScript('location.href = "about:blank"');
  await driver.executeScript('window.open("about:blank", "_self")');
  await invoke(driver, "app_settings", {});
  assert.equal(await driver.getCurrentUrl(), "tessary://localhost/");
  assert.equal(await driver.executeScript("return window.__marker"), "kept");
  assert.equal((await driver.getAllWindowHandles()).length, 1);
  // A frame still gets its empty "about:blank" document, to write into.
  const frame = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const f = document.createElement("iframe");
    f.src = "about:blank";
    f.onload = () => { f.contentDocument.body.textContent = "in the frame"; done({ url: f.contentWindow.location.href, text: f.contentDocument.body.textContent }); };
    document.body.appendChild(f);
    setTimeout(() => done({ url: f.contentWindow.location.href, text: f.contentDocument && f.contentDocument.body ? "no load event" : null }), 5000);`);
  assert.deepEqual(frame, { url: "about:blank", text: "in the frame" });
  assert.equal(await driver.getCurrentUrl(), "tessary://localhost/");
  // Every path of the application ends at its page, served with the policy: connect-src does not
  // admit the page's own origin, so the page cannot fetch.
  await driver.executeScript('location.href = "tessary://localhost/settings/general"');
  await waitFor(driver, async () => (await driver.getCurrentUrl()) === "tessary://localhost/settings/general", "no navigation");
  await appReady(driver);
  const fetched = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch(document.querySelector("script[type=module]").src).then((r) => done("fetched " + r.status), (e) => done(String(e)));`);
  assert.match(fetched, /^TypeError/);
  // The page still works there: its module script (served as JavaScript) shows what the back end
  // answered.
  await driver.findElement(By.css('nav [data-section="settings"]')).click();
  await driver.wait(until.elementLocated(By.xpath(`${LANGUAGES}//button[normalize-space()="System"][@aria-checked="true"]`)), 20000);
});

test("the context menu holds only the editing items, where they apply", async () => {
  const { driver, pid } = await windowFor();
  await appReady(driver);
  await driver.executeScript(`
    const box = document.createElement("div");
    box.style.cssText = "position: fixed; left: 420px; top: 140px; width: 320px; z-index: 2147483647; background: white; padding: 8px; -webkit-user-select: text; user-select: text;";
    box.innerHTML = '<p id="words" style="margin: 0 0 12px">Plain words on the page</p><input id="field" value="text to edit" style="width: 280px">';
    document.body.appendChild(box);`);
  const centre = async (id) => {
    const r = await driver.findElement(By.id(id)).getRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  };
  const menu = async (id) => {
    const { stdout } = await x11Output("menu", pid, ...(await centre(id)));
    return stdout.trim();
  };
  const height = (shown) => {
    assert.match(shown, /^menu \d+x\d+$/);
    return Number(shown.split("x")[1]);
  };
  // Plain page, nothing selected: WebKit would offer back, forward, stop and reload; none stays.
  assert.equal(await menu("words"), "no menu");
  // Selected words: copy alone. A text field: cut, copy, paste and select all, a longer menu.
  await driver.executeScript("getSelection().selectAllChildren(document.getElementById('words'))");
  const copyOnly = height(await menu("words"));
  await driver.findElement(By.id("field")).click();
  const editing = height(await menu("field"));
  assert.ok(editing > 2 * copyOnly, `menus of ${copyOnly} and ${editing} pixels`);
  // The page is still the application's.
  assert.equal(await driver.getCurrentUrl(), "tessary://localhost/");
});

test("zoom keys change the page zoom", async () => {
  const { driver, pid } = await windowFor();
  await appReady(driver);
  const width = () => driver.executeScript("return window.innerWidth");
  assert.equal(await width(), 1280);
  await x11("key", pid, "ctrl+equal");
  await waitFor(driver, async () => (await width()) < 1280, "Ctrl+= did not zoom in");
  assert.ok(Math.abs((await width()) - 1280 / 1.1) < 1.5, "the zoom step is not 110 %");
  await x11("key", pid, "ctrl+0");
  await waitFor(driver, async () => (await width()) === 1280, "Ctrl+0 did not reset the zoom");
  await x11("key", pid, "ctrl+minus");
  await waitFor(driver, async () => (await width()) > 1280, "Ctrl+- did not zoom out");
});

test("a close request goes to the page, which closes the window when no task is active; the program exits 0", async () => {
  const { driver, home, pid } = await windowFor();
  await appReady(driver);
  // The front end listens to close requests itself. A second subscriber to the page's frames
  // holds the page in an alert when a close request arrives: the page has not answered yet.
  await driver.executeScript(`window.__TESSARY__.subscribe((f) => {
    if (f.event === "window-close-requested") alert("close requested " + JSON.stringify(f.payload));
  });`);
  await x11("close", pid);
  const prompt = await waitFor(driver, async () => {
    try {
      return await driver.switchTo().alert();
    } catch {
      return false;
    }
  }, "the page saw no close request");
  assert.equal(await prompt.getText(), "close requested null");
  // The window waits for the page.
  assert.ok(alive(pid));
  // Once the page runs again, with no active task it destroys the window; the program ends normally.
  await prompt.accept();
  assert.equal(await exitCode(home), 0);
  assert.equal(alive(pid), false);
});

test("native dialogs open over the window and answer when closed", async () => {
  const { driver, pid } = await windowFor();
  await appReady(driver);
  const pending = (cmd, args) =>
    driver.executeScript(
      `window.__dialog = "pending";
       window.__TESSARY__.invoke(arguments[0], arguments[1]).then(
         (value) => { window.__dialog = { ok: true, value }; }, (error) => { window.__dialog = { ok: false, error }; });`,
      cmd,
      args,
    );
  const answered = () => driver.executeScript("return window.__dialog");
  const cases = [
    ["plugin:dialog|open", { options: { title: "Pick inputs", multiple: true, filters: [{ name: "Video", extensions: ["mp4", "MKV"] }] } }, "Pick inputs"],
    ["plugin:dialog|open", { options: { title: "Pick a folder", directory: true, defaultPath: "/tmp" } }, "Pick a folder"],
    ["plugin:dialog|save", { options: { title: "Save the report", defaultPath: "/tmp/report.txt" } }, "Save the report"],
    ["plugin:dialog|message", { message: "Hello", title: "A message", kind: "warning" }, "A message"],
  ];
  for (const [cmd, args, title] of cases) {
    await pending(cmd, args);
    // The dialog is a window of its own; closing it cancels and answers null.
    await waitFor(driver, async () => {
      try {
        await x11("close", pid, title);
        return true;
      } catch {
        return false;
      }
    }, `no dialog "${title}"`);
    await waitFor(driver, async () => (await answered()) !== "pending", `no answer from "${title}"`);
    assert.deepEqual(await answered(), { ok: true, value: null }, title);
  }
  const bad = await invoke(driver, "plugin:dialog|open", { options: { multiple: "yes" } });
  assert.deepEqual(bad, { ok: false, error: "invalid args `options` for command `open`: `multiple` must be a boolean" });
});

// WebKit drops its shared script context after ten idle seconds and makes a new one on the next
// use. Calls held open across that (dialogs, as a user keeps a file chooser open), answered after
// another call made the new context, still get their answers, and the window lives on.
test("calls held open while WebKit replaces its script context are answered, and the window lives", async () => {
  const { driver, pid } = await windowFor();
  await appReady(driver);
  const titles = ["Held 1", "Held 2", "Held 3"];
  await driver.executeScript(
    `window.__held = [];
     for (const title of arguments[0])
       window.__TESSARY__.invoke("plugin:dialog|message", { message: title, title }).then(
         (value) => window.__held.push({ title, value }), (error) => window.__held.push({ title, error }));`,
    titles,
  );
  // nothing else reaches WebKit's context meanwhile: the page is idle while the dialogs are up
  await new Promise((r) => setTimeout(r, 11500));
  assert.deepEqual(await invoke(driver, "plugin:app|name"), { ok: true, value: "Tessary" });
  // the dialogs are modal: the newest takes the close request first
  for (const title of [...titles].reverse())
    await waitFor(driver, () => x11("close", pid, title).then(() => true, () => false), `no dialog "${title}"`);
  await waitFor(driver, async () => (await driver.executeScript("return window.__held.length")) === titles.length, "the held calls got no answer");
  const answers = await driver.executeScript("return window.__held");
  assert.deepEqual(new Set(answers.map((a) => JSON.stringify(a))), new Set(titles.map((title) => JSON.stringify({ title, value: null }))));
  await new Promise((r) => setTimeout(r, 11500));
  assert.equal(alive(pid), true);
  assert.deepEqual(await invoke(driver, "tasks_snapshot"), { ok: true, value: [] });
});

// The page's web process ends (killed, as a crash would end it): the window loads the page again,
// which rebuilds from the task snapshot, keeps getting the running task's events and says once
// what happened; the program and its task run on. (WebKitWebDriver drops its session when the page
// goes, so the test attaches a second one to the same program.)
test("the window outlives its page's web process: the page comes back and says so once", async () => {
  const home = makeHome();
  homes.add(home);
  // a download that runs a few seconds, then succeeds
  fs.writeFileSync(
    path.join(home, "fake-bin", "yt-dlp"),
    `#!/bin/sh\ncase "$*" in *--version*) echo 2023.03.04; exit 0;; esac\necho '[download]  10.0% of 1.00MiB'\nsleep 6\necho '[download] 100% of 1.00MiB'\n`,
    { mode: 0o755 },
  );
  const w = await startAttachableWindow({ home });
  open.push(w);
  const { pid } = w;
  let driver = await w.session();
  await appReady(driver);
  const submitted = await invoke(driver, "network_submit", { intent: { type: "manual", data: { argv: ["https://example.com/v"] } } });
  assert.equal(submitted.ok, true, JSON.stringify(submitted));
  const { taskId } = submitted.value;
  await driver.findElement(By.css('nav [data-section="tasks"]')).click();
  await waitFor(driver, until.elementLocated(By.css(`[data-task-id="${taskId}"][data-status="running"]`)), "the task is not shown running");

  const webProcesses = () =>
    fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).map(Number)
      .filter((c) => fs.readFileSync(`/proc/${c}/comm`, "utf8").startsWith("WebKitWebProces"));
  const [lost] = webProcesses();
  process.kill(lost, "SIGKILL");
  await waitFor(driver, async () => {
    try {
      await driver.executeScript("return 1");
      return false;
    } catch {
      return true;  // the driver has dropped the session
    }
  }, "the session outlived its page");

  driver = await w.session();
  const notice = "The window's page stopped unexpectedly and was loaded again. Your tasks kept running.";
  const shown = () =>
    driver.executeScript(
      "return [...document.querySelectorAll('[data-sonner-toast]')].filter((t) => t.textContent.includes(arguments[0])).length",
      notice,
    );
  await waitFor(driver, async () => (await shown()) === 1, "the page did not come back saying so", 30000);
  // the notice lives 5 s, maybe less than the task: count any notice that comes after it
  await driver.executeScript(
    `const text = arguments[0];
    window.__laterNotices = 0;
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n.nodeType === 1 && n.matches("[data-sonner-toast]") && n.textContent.includes(text)) window.__laterNotices++;
    }).observe(document.body, { childList: true, subtree: true });`,
    notice,
  );
  assert.equal(alive(pid), true);
  assert.equal(webProcesses().includes(lost), false);
  assert.equal(await driver.getCurrentUrl(), "tessary://localhost/");
  assert.equal((await driver.findElements(By.css('[role="dialog"]'))).length, 0, "the start-up tips came back");
  // rebuilt from the snapshot, and the task's later events reach the new page
  await driver.findElement(By.css('nav [data-section="tasks"]')).click();
  await waitFor(driver, until.elementLocated(By.css(`[data-task-id="${taskId}"][data-status="success"]`)), "the task's end is not shown", 30000);
  assert.ok((await shown()) <= 1);
  assert.equal(await driver.executeScript("return window.__laterNotices"), 0, "the notice came again");
});

test("local storage is kept between runs", async () => {
  const home = makeHome();
  const first = await windowFor({ home });
  await appReady(first.driver, { keepTips: true });
  // The start-up tips, paged through with real clicks, and "Don't show again".
  const dialog = await first.driver.findElement(By.css('[role="dialog"]'));
  const next = await dialog.findElement(By.css('button[aria-label="Next tip"]'));
  await next.click();
  await next.click();
  const dismiss = By.xpath('//div[@role="dialog"]//button[normalize-space()="Don\'t show again"]');
  await first.driver.wait(until.elementLocated(dismiss), 10000);
  await first.driver.wait(until.elementIsVisible(first.driver.findElement(dismiss)), 10000).click();
  await waitFor(first.driver, async () => (await first.driver.findElements(By.css('[role="dialog"]'))).length === 0, "the tips stay");
  await first.driver.executeScript('localStorage.setItem("tessary:probe", "kept")');
  // A normal close: the page closes the window and the program ends.
  await x11("close", first.pid);
  assert.equal(await exitCode(home), 0);
  await first.stop();
  open = open.filter((w) => w !== first);
  fs.rmSync(`${home}/exit-code`);

  // The data folder and everything in it, the web view's storage among them, and the web view's
  // cache are the user's alone.
  const data = `${home}/.local/share/org.corvel.tessary`;
  const storage = [];
  const wider = [];
  const walk = (p) => {
    const st = fs.lstatSync(p);
    if (st.isSymbolicLink()) return;
    if ((st.mode & 0o077) !== 0) wider.push(`${p} ${(st.mode & 0o777).toString(8)}`);
    if (p.includes("/webview/") && st.isFile()) storage.push(p);
    if (st.isDirectory()) for (const e of fs.readdirSync(p)) walk(`${p}/${e}`);
  };
  walk(data);
  walk(`${home}/.cache/org.corvel.tessary/webview`);
  assert.ok(storage.some((p) => p.includes("localstorage")), `no local storage file: ${storage.join(", ")}`);
  assert.deepEqual(wider, []);

  const second = await windowFor({ home });
  await appReady(second.driver, { keepTips: true });
  assert.equal(await second.driver.executeScript('return localStorage.getItem("tessary:probe")'), "kept");
  assert.equal(await second.driver.executeScript('return localStorage.getItem("tessary:startup-tips-dismissed")'), "1");
  assert.equal((await second.driver.findElements(By.css('[role="dialog"]'))).length, 0);
  assert.ok(fs.existsSync(`${home}/.local/share/org.corvel.tessary/webview`));
});
