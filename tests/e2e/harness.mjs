// Starts tessary-headless in a temporary home and drives the page in Debian's Chromium.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = resolve(here, "../..");
const require = createRequire(join(sourceDir, "ui", "package.json"));
const { chromium } = require("playwright-core");

export const headlessBinary = process.env.TESSARY_HEADLESS ?? join(sourceDir, "build", "tessary-headless");
export const chromiumBinary = process.env.TESSARY_CHROMIUM ?? "/usr/bin/chromium";
export const artifactsDir = process.env.TESSARY_E2E_ARTIFACTS ?? join(sourceDir, "tests", "e2e", "artifacts");

export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "tessary-e2e-"));
  for (const d of ["data", "cache", "config", "Downloads"]) mkdirSync(join(home, d), { recursive: true });
  return home;
}

/** Starts the test host; resolves when it has printed its port and token. */
export function startHost({ home = makeHome(), env = {} } = {}) {
  const child = spawn(headlessBinary, ["--port", "0", "--test-hooks"], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
      LANGUAGE: "en",
      LANG: "C.UTF-8",
      // Remote services point at a closed loopback port unless a test serves them.
      TESSARY_MIRROR_BASE_URL: "http://127.0.0.1:9/",
      TESSARY_UPDATE_BASE: "http://127.0.0.1:9/",
      TESSARY_TRACKER_LIST_URL: "http://127.0.0.1:9/",
      TESSARY_BILIBILI_PASSPORT_BASE: "http://127.0.0.1:9/",
      TESSARY_BILIBILI_API_BASE: "http://127.0.0.1:9/",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolvePromise, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`tessary-headless did not become ready: ${stderr}`));
    }, 20000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`tessary-headless exited with ${code}: ${stderr}`));
    });
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/TESSARY_HTTP port=(\d+) token=(\S+)/);
      if (m) {
        clearTimeout(timer);
        child.removeAllListeners("exit");
        const host = {
          child,
          home,
          port: Number(m[1]),
          token: m[2],
          async invoke(cmd, args = {}) {
            const res = await fetch(`http://127.0.0.1:${host.port}/invoke`, {
              method: "POST",
              headers: { "Content-Type": "application/json", "X-Tessary-Token": host.token },
              body: JSON.stringify({ cmd, args }),
            });
            return res.json();
          },
          async stop() {
            if (child.exitCode === null && child.signalCode === null) {
              const exited = new Promise((r) => child.once("exit", r));
              child.kill("SIGTERM");
              const t = setTimeout(() => child.kill("SIGKILL"), 5000);
              await exited;
              clearTimeout(t);
            }
          },
        };
        resolvePromise(host);
      }
    });
  });
}

const browsers = new Map();

/**
 * One Chromium per host: its host rules send both names to that host's port, or "ipc.localhost"
 * to `ipcPort` when something stands between the page and the host.
 */
export function browserFor(host, ipcPort = host.port) {
  const key = `${host.port}/${ipcPort}`;
  if (!browsers.has(key)) {
    browsers.set(
      key,
      chromium.launch({
        executablePath: chromiumBinary,
        args: [
          "--no-sandbox",
          "--disable-gpu",
          "--disable-dev-shm-usage",
          `--host-rules=MAP ipc.localhost 127.0.0.1:${ipcPort}, MAP tessary.localhost 127.0.0.1:${host.port}`,
        ],
      }),
    );
  }
  return browsers.get(key);
}

export async function closeBrowsers() {
  const all = [...browsers.values()];
  browsers.clear();
  for (const b of all) await (await b).close().catch(() => {});
}

/**
 * Opens the interface of a host in a fresh context (its own storage). `storage` is written into
 * local storage once, before any script of the page runs; `colorScheme` is the system preference;
 * `routes(route, body)` may answer an invoke itself (return true) instead of the host;
 * `timezoneId` is the page's time zone (see middayTimeZone).
 */
export async function openApp(
  host,
  { storage = {}, colorScheme = "light", locale = "en-US", routes, ipcPort, reducedMotion, timezoneId } = {},
) {
  const b = await browserFor(host, ipcPort);
  const context = await b.newContext({ viewport: { width: 1280, height: 800 }, colorScheme, locale, reducedMotion, timezoneId });
  if (routes) {
    await context.route("http://ipc.localhost/invoke", async (route) => {
      const request = route.request();
      if (request.method() === "POST") {
        let body = {};
        try {
          body = JSON.parse(request.postData() ?? "{}");
        } catch {}
        if (await routes(route, body)) return;
      }
      await route.continue();
    });
  }
  if (Object.keys(storage).length) {
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  const page = await context.newPage();
  const calls = [];
  page.on("request", (request) => {
    if (request.url().startsWith("http://ipc.localhost/invoke") && request.method() === "POST") {
      try {
        calls.push(JSON.parse(request.postData() ?? "{}"));
      } catch {
        calls.push({ cmd: "?" });
      }
    }
  });
  page.on("pageerror", (err) => console.error("page error:", err));
  return { context, page, calls, url: `http://tessary.localhost/?ipc=${host.token}` };
}

/**
 * Resolves to the reply envelope of the page's next invoke of `cmd` (call before the action that
 * sends it), so that a step can wait for the back end's answer instead of for a while.
 */
export function invokeReply(page, cmd) {
  return page
    .waitForResponse((r) => r.url().startsWith("http://ipc.localhost/invoke") && r.request().postDataJSON()?.cmd === cmd)
    .then((r) => r.json());
}

/** Polls `probe` until it gives a truthy value (resolved to), or fails after `timeout` ms. */
export async function until(probe, { timeout = 15000, what = "the condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * A fixed-offset time zone in which `at` is close to noon, so that "today" in the page holds
 * every task of a test run whatever the hour of the run.
 */
export function middayTimeZone(at = Date.now()) {
  let offset = 12 - new Date(at).getUTCHours();
  if (offset > 14) offset -= 24;
  if (offset < -12) offset += 24;
  // the Etc zones count the other way round: Etc/GMT-3 is three hours ahead of UTC
  return offset === 0 ? "Etc/GMT" : `Etc/GMT${offset > 0 ? "-" : "+"}${Math.abs(offset)}`;
}

/** Answers an invoke with the given envelope. */
export function fulfillInvoke(route, envelope) {
  return route.fulfill({
    status: 200,
    contentType: "application/json",
    headers: { "Access-Control-Allow-Origin": "http://tessary.localhost" },
    body: JSON.stringify(envelope),
  });
}

export function cleanup(home) {
  try {
    rmSync(home, { recursive: true, force: true });
  } catch {
    // left for the system's temporary-file clean-up
  }
}
