// The music page against tessary-headless with the fake musicdl installed by pipx in the test home:
// a real search job, its results on the page, a download of two hits and the task that follows.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, closeBrowsers, makeHome, openApp, sourceDir, startHost } from "./harness.mjs";

const FAKES = join(sourceDir, "tests", "fakes", "musicdl");
const DISMISSED = { "tessary:startup-tips-dismissed": "1" };

/** A home where pipx installed musicdl: its environment holds the fake package. */
function musicHome() {
  const home = makeHome();
  const venv = join(home, ".local", "share", "pipx", "venvs", "musicdl");
  mkdirSync(join(venv, "bin"), { recursive: true });
  copyFileSync(join(FAKES, "python"), join(venv, "bin", "python"));
  chmodSync(join(venv, "bin", "python"), 0o755);
  copyFileSync(join(FAKES, "pipx_metadata.json"), join(venv, "pipx_metadata.json"));
  cpSync(join(FAKES, "site-packages"), join(venv, "site-packages"), { recursive: true });
  const launcher = join(venv, "bin", "musicdl");
  writeFileSync(launcher, `#!${join(venv, "bin", "python")}\n${readFileSync(join(FAKES, "musicdl.py"), "utf8")}`);
  chmodSync(launcher, 0o755);
  mkdirSync(join(home, ".local", "bin"), { recursive: true });
  symlinkSync(launcher, join(home, ".local", "bin", "musicdl"));
  return home;
}

const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });

after(async () => {
  await closeBrowsers();
});

describe("music page", () => {
  let host;
  let out;

  before(async () => {
    const home = musicHome();
    out = join(home, "Music out");
    host = await startHost({
      home,
      env: { PATH: "/usr/bin:/bin", PIPX_BIN_DIR: join(home, "pipx-bin"), PYTHONDONTWRITEBYTECODE: "1" },
    });
  });

  after(async () => {
    await host?.stop();
    if (host) cleanup(host.home);
  });

  it("searches, shows the hits, downloads two of them and follows the task", async () => {
    const storage = {
      ...DISMISSED,
      "music.form": JSON.stringify({ sources: ["NeteaseMusicClient", "QQMusicClient"], outputDirectory: out, searchSize: 3 }),
    };
    const { context, page, calls, url } = await openApp(host, { storage });
    try {
      await page.goto(url);
      const nav = page.getByRole("navigation", { name: "Primary features" });
      await nav.locator('[data-section="music"]').click();
      await page.getByText("2 selected").waitFor();

      // the equivalent command line comes from the back end once both tools are found
      await page.getByRole("button", { name: "Advanced options" }).click();
      await page.getByLabel("Search keyword").fill("hello world");
      const preview = page.locator("[data-music-preview] [data-preview-display]");
      await preview.filter({ hasText: "-k 'hello world'" }).waitFor({ timeout: 20000 });
      assert.match(await preview.textContent(), /^musicdl -k 'hello world' -m NeteaseMusicClient,QQMusicClient -i '\*\*\*' -c /);

      await page.getByRole("button", { name: "Start Search" }).click();
      const list = page.getByRole("list", { name: "Search results" });
      await list.waitFor({ timeout: 60000 });
      assert.equal(await list.getByRole("listitem").count(), 6);
      await page.locator("[data-results-header]").filter({ hasText: "6 items" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Start Search" }).isEnabled(), true);

      // titles and singers from the tool are shown as text
      const first = list.getByRole("listitem").first();
      assert.match(await first.textContent(), /hello world·第1首/);

      const boxes = list.getByRole("checkbox");
      await boxes.nth(0).click();
      await boxes.nth(1).click();
      await page.getByText("· 2 selected · 0 queued").waitFor();
      await page.getByRole("button", { name: "Download selected" }).click();
      await toast(page, "Selected music added to the task queue").waitFor();
      await page.getByText("· 0 selected · 2 queued").waitFor();
      assert.equal(await list.getByText("Queued", { exact: true }).count(), 2);

      const download = calls.find((c) => c.cmd === "musicdl_download");
      assert.ok(download, "musicdl_download was called");
      assert.equal(download.args.indices.length, 2);
      assert.equal(download.args.downsample, false);
      assert.equal(download.args.form.keyword, "hello world");

      // the stored form never holds the keyword
      const stored = await page.evaluate(() => localStorage.getItem("music.form"));
      assert.ok(!stored.includes("hello world"));
      assert.deepEqual(JSON.parse(stored).sources, ["NeteaseMusicClient", "QQMusicClient"]);

      await nav.locator('[data-section="tasks"]').click();
      const card = page.locator("[data-task-id]").filter({ hasText: "Music download (2 songs)" });
      await card.waitFor();
      await page.locator('[data-task-id][data-status="success"]').filter({ hasText: "Music download (2 songs)" }).waitFor({ timeout: 60000 });
      assert.ok(existsSync(out));
      const files = readdirSync(out, { recursive: true }).filter((f) => /FAKE|\.(mp3|flac)$/.test(String(f)));
      assert.equal(files.length, 2, `files in ${out}: ${readdirSync(out, { recursive: true }).join(", ")}`);

      // back on the music page the session and its queued marks are still there
      await nav.locator('[data-section="music"]').click();
      assert.equal(await page.getByRole("list", { name: "Search results" }).getByText("Queued", { exact: true }).count(), 2);
    } finally {
      await context.close();
    }
  });
});
