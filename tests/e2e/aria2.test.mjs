// The aria2 page against tessary-headless and the real aria2c: the tracker list from a loopback
// list server, the back end's preview, and an HTTP download from a loopback file server.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { cleanup, closeBrowsers, makeHome, openApp, startHost } from "./harness.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const PAYLOAD = randomBytes(300000);

function startFiles() {
  let listRequests = 0;
  const server = createServer((req, res) => {
    const path = req.url.split("?")[0];
    if (path === "/trackers_best.txt") {
      listRequests++;
      res.writeHead(200, { "Content-Type": "text/plain" });
      return res.end("udp://tracker.e2e.example:1337/announce\n\nhttp://t2.e2e.example/announce\nnot a tracker\n");
    }
    if (path === "/file.bin") {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": PAYLOAD.length });
      return res.end(PAYLOAD);
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        listRequests: () => listRequests,
        close: () => new Promise((r) => server.close(r)),
      }),
    ),
  );
}

describe("aria2 page", () => {
  let host;
  let files;
  let out;

  before(async () => {
    files = await startFiles();
    const home = makeHome();
    out = join(home, "out");
    mkdirSync(out);
    host = await startHost({ home, env: { TESSARY_TRACKER_LIST_URL: `${files.base}/trackers_best.txt` } });
  });

  after(async () => {
    await closeBrowsers();
    await host?.stop();
    await files?.close();
    if (host) cleanup(host.home);
  });

  it("loads the tracker list, previews, downloads with aria2c and forgets the address on reload", async () => {
    const { context, page, calls, url } = await openApp(host, { storage: DISMISSED });
    try {
      await page.goto(url);
      await page.locator('[data-section="aria2"]').click();
      const add = page.locator("[data-submit]");
      await add.waitFor();

      // a plain download needs no tracker list: none is asked for
      await page.getByRole("button", { name: "Advanced" }).click();
      await page.getByText("Tracker list not loaded yet").waitFor();
      assert.equal(calls.filter((c) => c.cmd === "aria2_tracker_list").length, 0);

      // a magnet does: the list is asked without refresh, downloaded (no cache yet) and counted
      await page.getByLabel("Download URL", { exact: true }).fill("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
      await page.getByText("2 trackers loaded (", { exact: false }).waitFor();
      assert.equal(await page.getByText("(cached,", { exact: false }).count(), 0);
      await page.locator("[data-tracker-refresh]").click();
      await waitFor(() => files.listRequests() === 2);
      assert.deepEqual(
        calls.filter((c) => c.cmd === "aria2_tracker_list").map((c) => c.args.refresh),
        [false, true],
      );
      // a new showing with the magnet asks again without refresh: now the back end answers from its cache
      await page.locator('[data-section="tasks"]').click();
      await page.locator('[data-section="aria2"]').click();
      await page.getByText("2 trackers loaded (cached,", { exact: false }).waitFor();
      assert.equal(files.listRequests(), 2);
      await page.getByLabel("Download URL", { exact: true }).fill("");

      await page.locator("[data-preview-error]").filter({ hasText: "Please enter a download URL or select a torrent file" }).waitFor();
      assert.equal(await add.isDisabled(), true);
      const address = `${files.base}/file.bin`;
      await page.getByLabel("Download URL", { exact: true }).fill(address);
      await page.getByLabel("Output directory", { exact: true }).fill(out);
      await page.getByLabel("Splits", { exact: true }).fill("2.7");
      const display = page.locator("[data-preview-display]");
      await display.filter({ hasText: /--split[ =]2\b.*file\.bin/ }).waitFor();
      assert.match(await display.textContent(), /^aria2c .*--split[ =]2\b/);

      // the torrent source sends no address: the preview fails until the URL comes back
      await page.getByRole("radio", { name: "Torrent file" }).click();
      await page.locator("[data-preview-error]").waitFor();
      await page.getByRole("radio", { name: "URL" }).click();
      assert.equal(await page.getByLabel("Download URL", { exact: true }).inputValue(), address);
      await display.waitFor();

      await add.click();
      await toast(page, "Task added to queue").waitFor();
      const sent = calls.find((c) => c.cmd === "aria2_submit").args.intent;
      assert.equal(sent.data.uri, address);
      assert.equal(sent.data.torrentFile, "");
      assert.equal(sent.data.split, 2);
      const task = await waitFor(
        async () => (await host.invoke("test:tasks_snapshot")).value.find((t) => t.feature === "aria2" && t.status === "success"),
        60000,
      );
      assert.equal(task.tool, "aria2c");
      assert.ok(existsSync(join(out, "file.bin")));
      assert.ok(readFileSync(join(out, "file.bin")).equals(PAYLOAD));

      // a form that cannot be sent says why, where the address is typed
      await page.getByLabel("Download URL", { exact: true }).fill("hello world");
      await page
        .locator("[data-form-error]")
        .filter({ hasText: "Use an HTTP(S), FTP, SFTP or magnet URL; open local torrents with the file picker" })
        .waitFor();
      assert.equal(await add.isDisabled(), true);

      // a reload keeps the settings but not the address
      await page.reload();
      await page.locator('[data-section="aria2"]').click();
      await page.getByLabel("Download URL", { exact: true }).waitFor();
      assert.equal(await page.getByLabel("Download URL", { exact: true }).inputValue(), "");
      assert.equal(await page.getByLabel("Output directory", { exact: true }).inputValue(), out);
    } finally {
      await context.close();
    }
  });
});

describe("aria2 page offline", () => {
  let host;
  before(async () => {
    // nothing listens on port 9: the tracker list cannot be had
    host = await startHost({ env: { TESSARY_TRACKER_LIST_URL: "http://127.0.0.1:9/trackers_best.txt" } });
  });
  after(async () => {
    await closeBrowsers();
    await host?.stop();
    if (host) cleanup(host.home);
  });

  it("is silent until a magnet needs trackers, then says the failure once in the tracker row", async () => {
    const { context, page, calls, url } = await openApp(host, { storage: DISMISSED });
    try {
      await page.goto(url);
      for (let visit = 0; visit < 2; visit++) {
        await page.locator('[data-section="aria2"]').click();
        await page.locator("[data-submit]").waitFor();
        await page.locator('[data-section="tasks"]').click();
      }
      await page.locator('[data-section="aria2"]').click();
      await page.getByRole("button", { name: "Advanced" }).click();
      await page.getByLabel("Download URL", { exact: true }).fill("https://files.example/a.iso");
      await page.locator("[data-preview-display]").waitFor();
      assert.equal(calls.filter((c) => c.cmd === "aria2_tracker_list").length, 0);
      assert.equal(await page.locator("[data-sonner-toast]").count(), 0);

      await page.getByLabel("Download URL", { exact: true }).fill("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
      const failure = page.locator("[data-tracker-error]");
      await failure.waitFor();
      assert.equal(await failure.textContent(), "Failed to fetch the tracker list: Cannot connect to 127.0.0.1:9");
      assert.equal(calls.filter((c) => c.cmd === "aria2_tracker_list").length, 1);
      assert.equal(await page.locator("[data-sonner-toast]").count(), 0);
      // the navigation takes its clicks
      await page.locator('[data-section="settings"]').click();
      await page.locator("[data-settings-page]").first().waitFor();
    } finally {
      await context.close();
    }
  });
});

async function waitFor(check, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 100));
  }
}
