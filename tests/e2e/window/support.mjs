// Starts the real window through Debian's WebKitWebDriver and drives it with selenium-webdriver.
// Each window runs in a temporary home with a fake system opener: a desktop entry, made the
// default for web addresses and folders, that runs `fake-opener` from PATH, which records its
// argument. The driver starts the program through a small script that records its exit code.
import { Builder, By, Key, until } from "selenium-webdriver";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import zlib from "node:zlib";

export { By, Key, until };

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
  const exitFile = path.join(home, "exit-code");
  fs.writeFileSync(
    path.join(home, "run-tessary"),
    `#!/bin/sh\n'${binary}' "$@"\ncode=$?\nprintf '%s\\n' "$code" > '${exitFile}.part' && mv '${exitFile}.part' '${exitFile}'\nexit "$code"\n`,
    { mode: 0o755 },
  );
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

// Waits until something accepts connections on the loopback port, while `child` runs.
async function listening(port, child, what) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`${what}: the program ended with ${child.exitCode}`);
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} does not listen`);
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

// The exit code of the program started in this home, once it has ended.
export async function exitCode(home, timeout = 20000) {
  const file = path.join(home, "exit-code");
  const deadline = Date.now() + timeout;
  while (!fs.existsSync(file)) {
    if (Date.now() > deadline) throw new Error("the program did not end");
    await new Promise((r) => setTimeout(r, 50));
  }
  return Number(fs.readFileSync(file, "utf8").trim());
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

// The process and all its descendants, parents first.
function treeOf(pid) {
  return [pid, ...childrenOf(pid).flatMap(treeOf)];
}

// Starts WebKitWebDriver and a session on `tessary --automation`. Returns { driver, home, pid, stop }
// where pid is the program's own process.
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
    "webkitgtk:browserOptions": { binary: path.join(home, "run-tessary"), args: ["--automation"] },
  };
  const stop = async () => {
    // The program first, then the driver: a driver left with a live session waits for it.
    for (const p of treeOf(child.pid).slice(1).reverse()) {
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
  // Probing the tools (dependency_status) can take long on a busy machine.
  await driver.manage().setTimeouts({ script: 120000 });
  // The driver's child is the recording script; the program is its child.
  const pid = childrenOf(childrenOf(child.pid)[0])[0];
  if (!pid) {
    await stop();
    throw new Error("the program is not running");
  }
  return { driver, home, pid, stop };
}

// Starts `tessary --automation` itself, with WebKit's remote inspector on a free loopback port,
// and a WebKitWebDriver that attaches to it: unlike startWindow, a new session can be made on the
// same running program after the driver dropped the last one (it does so when the page's web
// process ends). With `stderr`, the program's standard error is appended to that file; with
// `cores`, it runs in that folder with core dumps allowed. Returns { home, pid, session(), ended(),
// stop }, where ended() is the program's exit code or signal name once it has ended, else null.
export async function startAttachableWindow({ home = makeHome(), stderr, cores } = {}) {
  const env = { ...process.env };
  for (const key of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS", "WAYLAND_DISPLAY"]) delete env[key];
  const inspector = await freePort();
  Object.assign(env, {
    HOME: home,
    PATH: `${path.join(home, "fake-bin")}:${process.env.PATH}`,
    DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus",
    NO_AT_BRIDGE: "1",
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
  });
  const errors = stderr ? fs.openSync(stderr, "a") : "inherit";
  const app = cores
    ? spawn("/bin/sh", ["-c", 'ulimit -c unlimited 2>/dev/null; exec "$0" --automation', binary], {
        env,
        cwd: cores,
        stdio: ["ignore", "ignore", errors],
      })
    : spawn(binary, ["--automation"], { env, stdio: ["ignore", "ignore", errors] });
  if (stderr) fs.closeSync(errors);
  const port = await freePort();
  const driver = spawn(driverPath, [`--port=${port}`, `--target=127.0.0.1:${inspector}`, "--replace-on-new-session"], {
    env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  const stop = async () => {
    for (const child of [app, driver]) {
      child.kill("SIGKILL");
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
    }
  };
  const session = async () => {
    const d = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({ browserName: "Tessary" }).build();
    await d.manage().setTimeouts({ script: 120000 });
    return d;
  };
  try {
    // the driver attaches to the inspector when a session starts: both must listen by then
    await listening(inspector, app, "the program's inspector");
    await waitForDriver(port, driver);
  } catch (e) {
    await stop();
    throw e;
  }
  const ended = () => app.signalCode ?? app.exitCode;
  return { home, pid: app.pid, session, ended, stop };
}

const PRIMARY_NAV = 'nav[aria-label] [data-section="settings"]';
const DIALOG = '[role="dialog"]';
const TOAST = "[data-sonner-toast]";

// True when the middle of the element takes a pointer (no overlay, dialog or toast over it).
function hitTestable(driver, element) {
  return driver.executeScript(
    `const el = arguments[0];
     const r = el.getBoundingClientRect();
     const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
     return !!top && el.contains(top);`,
    element,
  );
}

// Waits for the application frame (the sidebar's entries). Unless asked to keep them, closes the
// start-up tips and the toast about missing tools (it sits over the sidebar's foot), as a user
// would, and waits until the sidebar takes clicks.
export async function appReady(driver, { keepTips = false } = {}) {
  const placeholder = () => driver.executeScript("return document.documentElement.dataset.placeholder === '1'");
  await driver.wait(
    async () => (await driver.findElements(By.css(PRIMARY_NAV))).length > 0 || (await placeholder()),
    20000,
    "the application frame did not appear",
  );
  if (await placeholder()) throw new Error("the window serves the placeholder page: the front end in ui/ was not built");
  if (keepTips) return;
  if ((await driver.findElements(By.css(DIALOG))).length > 0) {
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css(DIALOG))).length === 0, 10000, "the tips stay");
  }
  // The page warns once a run, at start-up, when required tools are missing (a reloaded page
  // does not warn again).
  const tools = await invoke(driver, "dependency_status", {});
  const warned = await driver.executeScript('return sessionStorage.getItem("tessary:notice:missing-tools") !== null');
  if (tools.ok && tools.value.some((d) => d.required && !d.available) && !warned) {
    await driver.wait(until.elementLocated(By.css(TOAST)), 20000, "no warning about missing tools");
  }
  // A toast still sliding in can move away from under the click: click until it goes.
  await driver.wait(
    async () => {
      const buttons = await driver.findElements(By.css(`${TOAST}:not([data-removed="true"]) [data-close-button]`));
      for (const button of buttons) {
        try {
          if (await hitTestable(driver, button)) await button.click();
        } catch {}
      }
      if (buttons.length > 0) await new Promise((r) => setTimeout(r, 250));
      return (await driver.findElements(By.css(TOAST))).length === 0;
    },
    15000,
    "a toast stays",
  );
  // The sidebar may render again meanwhile: look it up afresh on every try.
  await driver.wait(
    async () => {
      try {
        return await hitTestable(driver, await driver.findElement(By.css(PRIMARY_NAV)));
      } catch {
        return false;
      }
    },
    10000,
    "the sidebar does not take clicks",
  );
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

// Decodes an 8-bit, non-interlaced RGB or RGBA PNG: { width, height, pixel(x, y) -> [r, g, b] }.
export function decodePng(png) {
  assertPng(png);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const depth = png[24];
  const type = png[25];
  if (depth !== 8 || (type !== 2 && type !== 6) || png[28] !== 0) throw new Error(`unexpected PNG format ${depth}/${type}`);
  const channels = type === 6 ? 4 : 3;
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const kind = png.toString("latin1", at + 4, at + 8);
    if (kind === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const data = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? data[y * stride + i - channels] : 0;
      const b = y > 0 ? data[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? data[(y - 1) * stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      data[y * stride + i] = v & 0xff;
    }
  }
  const pixel = (x, y) => {
    const at = y * stride + x * channels;
    return [data[at], data[at + 1], data[at + 2]];
  };
  return { width, height, pixel };
}

function assertPng(png) {
  if (png.subarray(0, 8).toString("hex") !== "89504e470d0a1a0a") throw new Error("not a PNG");
}

// The most frequent colour inside a rectangle of a decoded image, as "rgb(r, g, b)".
export function dominantColour(image, { x, y, width, height }) {
  const counts = new Map();
  for (let j = Math.ceil(y); j < Math.floor(y + height); j++) {
    for (let i = Math.ceil(x); i < Math.floor(x + width); i++) {
      const key = `rgb(${image.pixel(i, j).join(", ")})`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  return [...counts].sort((p, q) => q[1] - p[1])[0][0];
}

// How many different colours a decoded image holds.
export function colourCount(image) {
  const seen = new Set();
  for (let y = 0; y < image.height; y++) for (let x = 0; x < image.width; x++) seen.add(image.pixel(x, y).join(","));
  return seen.size;
}

// Runs in the page: every Chinese character of the shown text, drawn in its element's font, set
// beside the drawing of a character no font has. A character drawn blank, like that character, or
// like another character (all missing glyphs look the same) has no glyph.
function findMissingGlyphs() {
  const fonts = new Map();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden" || style.display === "none") continue;
    const font = `${style.fontStyle} ${style.fontWeight} 32px ${style.fontFamily}`;
    for (const ch of node.data) if (/\p{Script=Han}/u.test(ch) && !fonts.has(ch)) fonts.set(ch, font);
  }
  const canvas = document.createElement("canvas");
  canvas.width = 48;
  canvas.height = 48;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const draw = (ch, font) => {
    ctx.clearRect(0, 0, 48, 48);
    ctx.font = font;
    ctx.fillStyle = "#000";
    ctx.textBaseline = "top";
    ctx.fillText(ch, 4, 4);
    const alpha = ctx.getImageData(0, 0, 48, 48).data.filter((_, i) => i % 4 === 3);
    return alpha.some((a) => a > 0) ? alpha.join(",") : "";
  };
  const unknown = new Map();
  const drawn = new Map();
  const missing = new Set();
  for (const [ch, font] of fonts) {
    if (!unknown.has(font)) unknown.set(font, draw("\u{F0000}", font));
    const image = draw(ch, font);
    const key = `${font}|${image}`;
    if (image === "" || image === unknown.get(font)) missing.add(ch);
    if (drawn.has(key)) {
      missing.add(ch);
      missing.add(drawn.get(key));
    } else drawn.set(key, ch);
  }
  return { checked: [...fonts.keys()].join(""), missing: [...missing].join("") };
}

// The Chinese characters the page shows, and those of them drawn as missing glyphs.
export async function missingGlyphs(driver) {
  return driver.executeScript(findMissingGlyphs);
}

// Runs the X11 tool and answers what it printed.
export async function x11Output(...args) {
  return run(x11Tool, args.map(String));
}
