// Starts the real window through Debian's WebKitWebDriver and drives it with selenium-webdriver.
// Each window runs in a temporary home with a fake system opener: a desktop entry, made the
// default for web addresses and folders, that runs `fake-opener` from PATH, which records its
// argument.
import { Builder, By, until } from "selenium-webdriver";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

export { By, until };

const run = promisify(execFile);
export const binary = process.env.TESSARY_WINDOW;
export const x11Tool = process.env.TESSARY_X11_TOOL;
export const artifacts = process.env.TESSARY_ARTIFACTS ?? path.join(os.tmpdir(), "tessary-artifacts");
const driverPath = process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

const OPENER_TYPES = [
  "x-scheme-handler/http",
  "x-scheme-handler/https",
  "x-scheme-handler/mailto",
  "x-scheme-handler/tel",
  "inode/directory",
  "text/plain",
];

export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-window-"));
  const bin = path.join(home, "fake-bin");
  fs.mkdirSync(bin);
  const record = path.join(home, "opener-calls.txt");
  fs.writeFileSync(path.join(bin, "fake-opener"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`, { mode: 0o755 });
  const apps = path.join(home, ".local/share/applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "tessary-fake-opener.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=Fake opener", "Exec=fake-opener %u", "NoDisplay=true",
      `MimeType=${OPENER_TYPES.join(";")};`, ""].join("\n"),
  );
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.writeFileSync(
    path.join(home, ".config/mimeapps.list"),
    ["[Default Applications]", ...OPENER_TYPES.map((t) => `${t}=tessary-fake-opener.desktop`), ""].join("\n"),
  );
  return home;
}

// What the fake opener was given, one argument per entry.
export function openerCalls(home) {
  try {
    return fs.readFileSync(path.join(home, "opener-calls.txt"), "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(port, child) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not start");
}

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// True while the process exists and is not a zombie.
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// Starts WebKitWebDriver and a session on `tessary --automation`. Returns { driver, home, pid, stop }.
export async function startWindow({ home = makeHome() } = {}) {
  const env = { ...process.env };
  for (const key of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS", "WAYLAND_DISPLAY"]) delete env[key];
  Object.assign(env, {
    HOME: home,
    PATH: `${path.join(home, "fake-bin")}:${process.env.PATH}`,
    // No session bus: revealing an item falls back to opening its folder.
    DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus",
    NO_AT_BRIDGE: "1",
  });
  const port = await freePort();
  const child = spawn(driverPath, [`--port=${port}`], { env, stdio: ["ignore", "ignore", "inherit"] });
  await waitForDriver(port, child);

  const capabilities = {
    browserName: "Tessary",
    "webkitgtk:browserOptions": { binary, args: ["--automation"] },
  };
  const stop = async () => {
    // The program first, then the driver: a driver left with a live session waits for it.
    for (const p of childrenOf(child.pid)) {
      try {
        process.kill(p, "SIGKILL");
      } catch {}
    }
    child.kill("SIGKILL");
    await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
  };

  let timer;
  const session = new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
  let driver;
  try {
    driver = await Promise.race([
      session,
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error("the WebDriver session did not start")), 60000);
      }),
    ]);
  } catch (e) {
    await stop();
    throw e;
  } finally {
    clearTimeout(timer);
  }
  const pid = childrenOf(child.pid)[0];
  return { driver, home, pid, stop };
}

// Calls the shell from the page; answers { ok, value } or { ok: false, error }.
export async function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TESSARY__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    cmd,
    args,
  );
}

export async function x11(...args) {
  await run(x11Tool, args.map(String));
}

export async function waitFor(driver, condition, message, timeout = 20000) {
  return driver.wait(condition, timeout, message);
}

export async function saveScreenshot(driver, name) {
  // Two animation frames: the page has painted what it holds.
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  const png = Buffer.from(await driver.takeScreenshot(), "base64");
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, name);
  fs.writeFileSync(file, png);
  return { file, png };
}
