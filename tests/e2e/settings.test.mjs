// The settings, dependencies and about pages against tessary-headless: settings saved through the
// back end, the real tool status of this machine, a loopback package mirror, a fake terminal and a
// loopback release server whose release archive is signed with a key made at test time.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, closeBrowsers, makeHome, openApp, sourceDir, startHost } from "./harness.mjs";
import { mirrorPackages, startMirror } from "./mirror.mjs";
import { MANIFEST_PATH, archiveName, makeInstallTree, startReleaseServer } from "./release.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const terminalFakes = join(sourceDir, "tests", "fakes", "terminal");

let host;
let mirror;
let release;
let terminalLog;
let terminalHold;
let versions;

before(async () => {
  mirror = await startMirror(mirrorPackages({ deno: { padding: 2 * 1024 * 1024 } }));
  release = await startReleaseServer();
  release.offer("3.2.0");
  const home = makeHome();
  terminalLog = join(home, "terminal.log");
  terminalHold = join(home, "terminal.hold");
  versions = makeInstallTree(join(home, "install"));
  host = await startHost({
    home,
    env: {
      TESSARY_MIRROR_BASE_URL: mirror.base,
      TESSARY_UPDATE_BASE: release.base,
      TESSARY_UPDATE_PUBKEY: release.pubkey,
      TESSARY_UPDATE_INSTALL_ROOT: join(home, "install"),
      // the fake terminal comes first: the machine's own terminal is never opened
      PATH: `${terminalFakes}:${process.env.PATH}`,
      FAKE_TERMINAL_LOG: terminalLog,
      FAKE_TERMINAL_HOLD: terminalHold,
    },
  });
});

after(async () => {
  await closeBrowsers();
  await host?.stop();
  await mirror?.close();
  await release?.close();
  if (host) cleanup(host.home);
});

async function openSettings(tab, options = {}) {
  const app = await openApp(host, { storage: DISMISSED, ...options });
  await app.page.goto(app.url);
  await app.page.locator('[data-section="settings"]').click();
  await app.page.getByRole("tab", { name: new RegExp(`^${tab}`) }).click();
  await app.page.locator(`[data-settings-page="${tab.toLowerCase()}"]`).waitFor();
  return app;
}

const settingsFile = () => join(host.home, "data", "org.corvel.tessary", "settings.json");

describe("general settings", () => {
  it("saves a complete draft through the back end and shows its refusals", async () => {
    const { page, context } = await openSettings("General");
    const save = page.getByRole("button", { name: "Save settings" });
    assert.equal(await save.count(), 0);
    await page.getByLabel("Global proxy").fill("   ");
    assert.equal(await save.count(), 0, "blanks leave the page clean");

    await page.getByRole("textbox", { name: "Default export directory" }).fill(join(host.home, "missing"));
    await save.click();
    await toast(page, "Failed to save: The default output directory does not exist or is not a directory").waitFor();

    await page.getByRole("textbox", { name: "Default export directory" }).fill(`  ${join(host.home, "Downloads")} `);
    await page.getByLabel("Global proxy").fill(" http://127.0.0.1:7890 ");
    await page.getByRole("button", { name: "Add" }).click();
    await host.invoke("test:dialog_answers", { answers: [join(host.home, "cookies.txt")] });
    await page.getByRole("button", { name: "Select cookie file" }).click();
    await page.waitForFunction(() => (document.querySelector('[aria-label="Cookie file path"]')?.value ?? "") !== "");
    await save.click();
    await toast(page, "Enter an alias and file path for every cookie").waitFor();
    assert.equal((await host.invoke("app_settings")).value.proxy, null, "nothing was saved");

    await page.getByLabel("Alias").fill(" Main ");
    await save.click();
    await toast(page, "Settings saved").waitFor();
    await save.waitFor({ state: "detached" });
    const saved = (await host.invoke("app_settings")).value;
    assert.deepEqual(
      { dir: saved.defaultOutputDirectory, proxy: saved.proxy, cookies: saved.cookieFiles },
      { dir: join(host.home, "Downloads"), proxy: "http://127.0.0.1:7890", cookies: [{ alias: "Main", path: join(host.home, "cookies.txt") }] },
    );
    assert.equal(JSON.parse(readFileSync(settingsFile(), "utf8")).proxy, "http://127.0.0.1:7890");

    // "Restore the default value" brings back the saved folder; it is off while the field holds it
    const restore = page.getByRole("button", { name: "Restore the default value" });
    await page.getByRole("textbox", { name: "Default export directory" }).fill(join(host.home, "Downloads"));
    assert.equal(await restore.isDisabled(), true);
    await page.getByRole("textbox", { name: "Default export directory" }).fill("/elsewhere");
    await restore.click();
    assert.equal(await page.getByRole("textbox", { name: "Default export directory" }).inputValue(), join(host.home, "Downloads"));

    // a reload starts from the saved settings; removing the row sends an empty list
    await page.reload();
    await page.locator('[data-section="settings"]').click();
    assert.equal(await page.getByLabel("Alias").inputValue(), "Main");
    await page.getByRole("button", { name: "Remove" }).click();
    await save.click();
    await toast(page, "Settings saved").waitFor();
    assert.deepEqual((await host.invoke("app_settings")).value.cookieFiles, []);
    await host.invoke("save_app_settings", { settings: { defaultOutputDirectory: null, proxy: null, cookieFiles: [] } });
    await context.close();
  });

  it("switches the language and the theme at once", async () => {
    const { page, context } = await openSettings("General");
    await page.getByRole("radio", { name: "简体中文" }).click();
    await page.getByRole("tab", { name: "通用" }).waitFor();
    assert.equal((await host.invoke("app_settings")).value.language, "zh");
    await page.getByRole("radio", { name: "English" }).click();
    await page.getByRole("tab", { name: "General" }).waitFor();
    assert.equal((await host.invoke("app_settings")).value.language, "en");
    await page.getByRole("radio", { name: "Dark" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await page.getByRole("radio", { name: "Light" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    await context.close();
  });
});

describe("dependencies", () => {
  // the mirror is reached without the proxy an earlier test may have saved
  before(async () => {
    await host.invoke("save_app_settings", { settings: { defaultOutputDirectory: null, proxy: null, cookieFiles: [] } });
  });

  it("lists this machine's tools as the back end reports them, without ffprobe", async () => {
    const status = (await host.invoke("dependency_status")).value;
    const { page, context } = await openSettings("Dependencies");
    await page.locator("[data-tool]").first().waitFor();
    const listed = status.filter((d) => d.tool !== "ffprobe");
    const expected = [...listed.filter((d) => !d.available), ...listed.filter((d) => d.available)].map((d) => d.tool);
    assert.deepEqual(await page.locator("[data-tool]").evaluateAll((els) => els.map((e) => e.getAttribute("data-tool"))), expected);
    // the header counts what the sidebar's badge counts: the required tools not ready
    const requiredMissing = status.filter((d) => d.required && !d.available).length;
    if (requiredMissing > 0)
      await page.getByText(`${requiredMissing} required ${requiredMissing === 1 ? "dependency" : "dependencies"} not ready`).waitFor();
    const tabText = (await page.getByRole("tab", { name: /^Dependencies/ }).textContent()).trim();
    assert.equal(tabText, requiredMissing > 0 ? `Dependencies${requiredMissing}` : "Dependencies");
    for (const d of listed) {
      const row = page.locator(`[data-tool="${d.tool}"]`);
      assert.equal((await row.locator("[data-version-line]").textContent()).trim(), d.available ? d.version ?? "Version unknown" : "Not installed");
      if (d.available) assert.equal((await row.locator("[data-path-line]").textContent()).trim(), d.path);
      const terminal = await row.locator("[data-terminal-button]").count();
      assert.equal(terminal, d.installCommand && !(d.available && d.systemAvailable) ? 1 : 0, d.tool);
    }
    await context.close();
  });

  it("installs a batch from the mirror with progress, then shows the managed copies", async () => {
    mirror.hold("deno");
    const { page, context, calls } = await openSettings("Dependencies");
    await page.locator('[data-tool="deno"] [data-mirror-version]').waitFor();
    assert.equal((await page.locator('[data-tool="deno"] [data-mirror-version]').textContent()).trim(), "Mirror version 1.0 · 2.0 MB");
    // missing tools with a package are selected; the batch runs in row order
    const box = (label) => page.getByRole("checkbox", { name: `Select ${label} for batch installation` });
    assert.equal(await box("Deno").getAttribute("aria-checked"), "true");
    assert.equal(await box("BBDown").getAttribute("aria-checked"), "true");
    assert.equal(await box("yt-dlp").getAttribute("aria-checked"), "false");
    await box("BBDown").click();
    await box("yt-dlp").click();
    await page.getByRole("button", { name: "Install selected from CDN (2)" }).click();

    const text = page.locator('[data-tool="deno"] [data-progress-text]');
    await page.waitForFunction(() =>
      /^1\/2 · Downloaded 1\.0 \/ 2\.0 MB$/.test(document.querySelector('[data-tool="deno"] [data-progress-text]')?.textContent ?? ""),
    );
    const percent = Number(await page.getByRole("progressbar", { name: "Deno · Downloading" }).getAttribute("aria-valuenow"));
    assert.equal(Math.round(percent), 50);
    await page.locator('[data-tool="yt-dlp"]').getByText("Queued").waitFor();
    for (const b of await page.locator("[data-mirror-button], [data-terminal-button]").all()) assert.equal(await b.isDisabled(), true);
    assert.equal(await text.count(), 1);

    mirror.release();
    await toast(page, "deno, yt-dlp mirror installation completed").waitFor();
    assert.deepEqual(calls.find((c) => c.cmd === "dependency_install_mirror").args, { tools: ["deno", "yt-dlp"] });
    await page.locator('[data-tool="deno"]').getByText("App-managed").waitFor();
    await page.locator('[data-tool="yt-dlp"]').getByText("App-managed").waitFor();
    assert.equal(await page.locator("[data-progress-text]").count(), 0);
    assert.ok(existsSync(join(host.home, "data", "org.corvel.tessary", "dependencies", "deno", "installation.json")));
    assert.equal((await page.locator('[data-tool="yt-dlp"]').getByRole("button", { name: "Reinstall mirror version" }).count()), 1);
    await context.close();
  });

  it("shows a failed mirror check and clears it on a successful re-check", async () => {
    mirror.state.manifestStatus = 404;
    const { page, context } = await openSettings("Dependencies");
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.textContent(), /Mirror check failed\. Local tools remain available.*Failed to fetch the dependency manifest/s);
    mirror.state.manifestStatus = 200;
    await page.getByRole("button", { name: "Re-check" }).click();
    await alert.waitFor({ state: "detached" });
    await context.close();
  });

  it("opens the terminal install and re-checks when the terminal closes", async () => {
    writeFileSync(terminalHold, "");
    const { page, context, calls } = await openSettings("Dependencies");
    const status = (await host.invoke("dependency_status")).value;
    const target = status.find((d) => d.installCommand && !d.available);
    assert.ok(target, "a missing tool with a terminal install");
    const button = page.getByRole("button", { name: `Install ${target.label} using system commands` });
    await button.click();
    await toast(page, "A terminal window has been opened to run the installation").waitFor();
    assert.ok(readFileSync(terminalLog, "utf8").includes("/bin/sh"), "the fake terminal was started");
    const before = calls.filter((c) => c.cmd === "dependency_status").length;
    rmSync(terminalHold);
    for (let i = 0; i < 100 && calls.filter((c) => c.cmd === "dependency_status").length === before; i++) await page.waitForTimeout(100);
    assert.ok(calls.filter((c) => c.cmd === "dependency_status").length > before, "re-checked after the terminal closed");
    await context.close();
  });

  it("changes where tools come from through the back end", async () => {
    const { page, context } = await openSettings("Dependencies");
    await page.getByRole("radio", { name: "System / Homebrew first" }).click();
    await page.waitForFunction(() => !document.querySelector('[role="radiogroup"][aria-disabled="true"]'));
    assert.equal((await host.invoke("app_settings")).value.dependencyPreference, "system");
    await page.locator('[data-tool="yt-dlp"]').getByText("System").waitFor();
    await page.getByRole("radio", { name: "App-managed first" }).click();
    await page.locator('[data-tool="yt-dlp"]').getByText("App-managed").waitFor();
    assert.equal((await host.invoke("app_settings")).value.dependencyPreference, "managed");
    await context.close();
  });
});

describe("about", () => {
  it("checks for updates, offers the update and opens the credits", async () => {
    // the release server offers this very version first
    release.offer("3.2.0");
    const { page, context, calls } = await openSettings("About");
    await page.getByText("v3.2.0", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Check for updates" }).click();
    await toast(page, "You are on the latest version").waitFor();

    // a signed release that is no release archive: downloaded, verified, then refused
    const archive = Buffer.concat([Buffer.from("MZ\x90 not a release archive\n"), Buffer.alloc(4000, "#")]);
    release.offer("3.3.0", archive);
    await page.getByRole("button", { name: "Check for updates" }).click();
    await toast(page, "New version v3.3.0 available").waitFor();
    const manifestRequests = release.requests.filter((p) => p === MANIFEST_PATH).length;
    const gate = release.holdArchive();
    await page.getByRole("button", { name: "Update to v3.3.0" }).click();
    await gate.headSent;
    const busy = page.getByRole("button", { name: "Downloading…" });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    gate.sendHalf();
    const progressing = page.getByRole("button", { name: /^Downloading… \d+%$/ });
    await progressing.waitFor();
    const percent = Number((await progressing.getAttribute("aria-label")).match(/(\d+)%/)[1]);
    assert.ok(percent > 0 && percent <= 50, `${percent}%`);
    assert.equal(await progressing.isDisabled(), true);
    // the percentage is shown beside the spinner, not only in the tooltip
    const shown = page.locator("[data-update-percent]");
    assert.equal(await shown.isVisible(), true);
    assert.match(await shown.textContent(), /^\d+%$/);
    assert.ok(Number.parseInt(await shown.textContent(), 10) >= percent);
    gate.release();
    const failure = "Failed to download or install the update: the release archive is not gzip-compressed";
    await toast(page, failure).waitFor();
    await page.getByRole("button", { name: "Update to v3.3.0" }).waitFor();
    assert.equal(calls.filter((c) => c.cmd === "install_update").length, 1);
    assert.equal(release.requests.filter((p) => p === `/zorn/tsy/${archiveName("3.3.0")}`).length, 1);
    assert.equal(release.requests.filter((p) => p === MANIFEST_PATH).length, manifestRequests + 1);
    const updateDir = join(host.home, "cache", "org.corvel.tessary", "update");
    assert.equal(existsSync(join(updateDir, archiveName("3.3.0"))), false, "the refused archive is deleted");
    assert.equal(existsSync(join(updateDir, `${archiveName("3.3.0")}.part`)), false);
    assert.deepEqual(readdirSync(versions).sort(), ["3.2.0", "current"]);
    // the reason stays on the page beside the release page
    await page.locator("[data-update-failure]").filter({ hasText: failure }).waitFor();
    await page.getByRole("button", { name: "Open the release page" }).click();

    await page.getByRole("button", { name: "Open FFmpeg" }).click();
    await page.getByRole("button", { name: "GitHub" }).click();
    let opened = [];
    for (let i = 0; i < 50 && opened.length < 3; i++) {
      opened = (await host.invoke("test:opener_calls")).value.filter((c) => c.cmd === "open_url");
      if (opened.length < 3) await page.waitForTimeout(50);
    }
    assert.deepEqual(opened.map((c) => c.arg).slice(-3), [
      "https://github.com/Corvel/Tessary/releases/tag/v3.3.0",
      "https://ffmpeg.org/",
      "https://github.com/corvel-studio/tessary",
    ]);
    assert.deepEqual(
      await page.locator("[data-credit]").evaluateAll((els) => els.map((e) => e.getAttribute("data-credit"))),
      ["FFmpeg", "yt-dlp", "BBDown", "Aria2", "Musicdl", "Deno", "MediaInfo"],
    );
    await context.close();
  });
});
