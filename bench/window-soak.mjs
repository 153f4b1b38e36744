// A soak of the real window: for a stretch of minutes, with and without --automation, under a
// window manager, it switches pages, opens and holds dialogs, types paths into the GTK file chooser,
// starts media tasks with the machine's FFmpeg and cancels some, floods the page with the events of
// a task that prints as fast as it can (a fake yt-dlp), makes bursts of calls and leaves the window
// idle for longer than WebKit keeps its shared script context. Input goes through the X server
// (xdotool), as a user's would; WebDriver only reads the page and makes calls.
//
// It counts crashes of the program (any end it did not ask for), sanitizer reports on its standard
// error, ends of the page's web process, and pages lost (the page not back within 30 s of such an
// end, or not answering); it fails on a crash, a report or a lost page. Run after a build, with a
// display:
//   xvfb-run -a -s "-noreset -screen 0 1920x1080x24" node bench/window-soak.mjs [--minutes M]
//       [--modes automation,plain] [--seed N]
// M minutes per mode (default 10). It uses build/tessary unless TESSARY_WINDOW says otherwise (point
// it at build-sanitize/tessary for the sanitizer build), Debian's WebKitWebDriver, xdotool, and
// openbox as the window manager when the display has none.
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { children, comm, sleep } from "./lib/window.mjs";
import { promisify } from "node:util";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
// A sanitizer build reports with its stack; the program ends through _exit, so no leak check.
process.env.UBSAN_OPTIONS ??= "print_stacktrace=1";
process.env.ASAN_OPTIONS ??= "detect_leaks=0";
process.env.TESSARY_WINDOW ??= path.join(root, "build/tessary");
process.env.TESSARY_X11_TOOL ??= path.join(root, "build/tests/tessary-x11-tool");
const { appReady, invoke, makeHome, startAttachableWindow, By } = await import("../tests/e2e/window/support.mjs");
const run = promisify(execFile);

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const MINUTES = Number(option("minutes", "10"));
const MODES = option("modes", "automation,plain").split(",");
const VERBOSE = process.argv.includes("--verbose");
const SEED = Number(option("seed", String(Date.now() % 100000)));
let seed = SEED;
// A small seeded generator: a run can be repeated with its seed.
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo));
const log = (...parts) => console.error(`[soak ${new Date().toISOString().slice(11, 19)}]`, ...parts);

// --- X input -------------------------------------------------------------------------------------

async function xdotool(...args) {
  const { stdout } = await run("xdotool", args.map(String), { timeout: 20000 });
  return stdout.trim();
}
// The shown windows of a process with this exact title, newest last.
async function windowsOf(pid, title) {
  try {
    const out = await xdotool("search", "--onlyvisible", "--pid", pid, "--name", `^${title}$`);
    return out.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}
async function waitWindow(pid, title, ms = 15000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const found = await windowsOf(pid, title);
    if (found.length) return found[found.length - 1];
    await sleep(100);
  }
  return null;
}
async function clickAt(win, x, y) {
  await xdotool("mousemove", "--window", win, Math.round(x), Math.round(y), "click", "1");
}
async function focus(win) {
  await xdotool("windowactivate", "--sync", win).catch(() => xdotool("windowfocus", "--sync", win));
}
async function key(...keys) {
  await xdotool("key", "--clearmodifiers", ...keys);
}
async function type(text, delay = 40) {
  await xdotool("type", "--delay", delay, text);
}

// --- processes -----------------------------------------------------------------------------------

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}
function webProcesses(pid) {
  return children(pid).filter((c) => comm(c).startsWith("WebKitWebProces"));
}

// --- the window manager ----------------------------------------------------------------------------

let windowManager = null;
async function startWindowManager() {
  try {
    const out = execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { stdio: ["ignore", "pipe", "ignore"] }).toString();
    if (/window id/.test(out)) return "present";
  } catch {}
  const wm = ["openbox", "xfwm4", "metacity"].find((w) => {
    try {
      execFileSync("sh", ["-c", `command -v ${w}`], { stdio: "ignore" });
      return true;
    } catch {
      return false;
    }
  });
  if (!wm) return "none";
  windowManager = spawn(wm, wm === "openbox" ? ["--sm-disable"] : [], { stdio: "ignore" });
  await sleep(1000);
  return wm;
}

// --- the home: a media clip, a fake yt-dlp that floods, stderr kept --------------------------------

function prepareHome() {
  const home = makeHome();
  const media = path.join(home, "media");
  fs.mkdirSync(media);
  const clip = path.join(media, "clip.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=30",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-shortest", clip]);
  fs.writeFileSync(
    path.join(home, "fake-bin", "yt-dlp"),
    `#!/bin/sh
case "$*" in *--version*) echo 2023.03.04; exit 0;; esac
awk 'BEGIN { for (i = 1; i <= 200000; i++) printf "[download] %5.1f%% of ~ 812.34MiB at  4.56MiB/s ETA 00:%02d (frag %d)\\n", (i % 1000) / 10, i % 60, i }'
sleep 30
`,
    { mode: 0o755 },
  );
  // The program's standard error is kept; a crash leaves its core in cores/ (the kernel's pattern
  // permitting), for the report.
  const stderr = path.join(home, "stderr.txt");
  const cores = path.join(home, "cores");
  fs.mkdirSync(cores);
  return { home, clip, stderr, cores, copies: 0 };
}

const SANITIZER = /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|WARNING: ThreadSanitizer/;
function stderrReport(file, from) {
  let text = "";
  try {
    text = fs.readFileSync(file, "utf8").slice(from);
  } catch {}
  const lines = text.split("\n");
  return {
    length: from + text.length,
    sanitizer: lines.filter((l) => SANITIZER.test(l)),
    webProcessEnded: lines.filter((l) => /web process ended/.test(l)).length,
    tail: lines.slice(-40).join("\n"),
  };
}

// The stack of each core left since the last look (gdb, when the machine has it); the cores go.
function backtraces(dir) {
  const out = [];
  let names = [];
  try {
    names = fs.readdirSync(dir).filter((n) => /^core/.test(n));
  } catch {}
  for (const name of names) {
    const core = path.join(dir, name);
    try {
      const text = execFileSync("gdb", ["-batch", "-nx", "-ex", "bt 40", process.env.TESSARY_WINDOW, core],
        { stdio: ["ignore", "pipe", "ignore"], timeout: 120000 }).toString();
      out.push(text.split("\n").filter((l) => /^(#|Program terminated)/.test(l)).join("\n"));
    } catch (e) {
      out.push(`no stack: ${e.message.split("\n")[0]}`);
    }
    fs.rmSync(core, { force: true });
  }
  return out;
}

// --- the tally ---------------------------------------------------------------------------------------

function newTally(mode) {
  return { mode, minutes: 0, windows: 0, actions: {}, tasks: {}, failures: [], taskStatus: new Map(), crashes: [], sanitizer: [], webProcessEnded: 0, pagesLost: 0, failedActions: 0 };
}
const count = (tally, action) => (tally.actions[action] = (tally.actions[action] ?? 0) + 1);

// --- one window ---------------------------------------------------------------------------------------

// Layout of the page read in an automation run (CSS pixels = window pixels at zoom 1): the plain run
// has no WebDriver and clicks where these were.
let layout = null;

// What the soak clicks: a name for each, found by CSS or XPath.
const TARGETS = {
  transcodeTab: { xpath: '//*[@role="tab"][normalize-space()="Transcode"]' },
  remuxTab: { xpath: '//*[@role="tab"][normalize-space()="Remux"]' },
  dropzone: { css: "[data-dropzone]" },
  mediaSubmit: { css: "[data-submit]" },
  networkUrl: { css: "#network-url" },
  networkSubmit: { css: "[data-submit]" },
  cancel: { css: '[data-action="cancel"]' },
};
for (const section of ["tasks", "bilibili", "network", "aria2", "media", "music", "settings"])
  TARGETS[section] = { css: `[data-section="${section}"]` };

// The centre of a target in window pixels, or null when the page does not show it.
async function centreOf(driver, name) {
  const t = TARGETS[name];
  // the page may render the element anew between finding and measuring it: look again
  for (let attempt = 0; attempt < 3; attempt++) {
    try {
      const els = await driver.findElements(t.css ? By.css(t.css) : By.xpath(t.xpath));
      if (els.length === 0) return null;
      const r = await els[0].getRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    } catch (e) {
      if (e.name !== "StaleElementReferenceError") throw e;
    }
  }
  return null;
}

class Session {
  // `settle`: wait, as a user would, until the page's start-up tips and notices are gone.
  constructor(mode, env, tally, { settle = true } = {}) {
    this.mode = mode;
    this.env = env;
    this.tally = tally;
    this.settle = settle;
  }

  async start() {
    const { home, stderr, cores } = this.env;
    this.stderrFrom = fs.existsSync(stderr) ? fs.statSync(stderr).size : 0;
    if (this.mode === "automation") {
      this.w = await startAttachableWindow({ home, stderr, cores });
      this.pid = this.w.pid;
      this.driver = await this.w.session();
      if (this.settle) await appReady(this.driver);
    } else {
      const env = { ...process.env };
      for (const k of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS", "WAYLAND_DISPLAY"]) delete env[k];
      Object.assign(env, {
        HOME: home,
        PATH: `${path.join(home, "fake-bin")}:${process.env.PATH}`,
        DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus",
        NO_AT_BRIDGE: "1",
      });
      const errors = fs.openSync(stderr, "a");
      this.child = spawn("/bin/sh", ["-c", 'ulimit -c unlimited 2>/dev/null; exec "$0"', process.env.TESSARY_WINDOW], {
        env,
        cwd: cores,
        stdio: ["ignore", "ignore", errors],
      });
      fs.closeSync(errors);
      this.pid = this.child.pid;
    }
    this.win = await waitWindow(this.pid, "Tessary", 30000);
    if (!this.win) throw new Error("no window");
    // the page is drawn: wait for its web process, then let the start-up settle
    await sleep(this.mode === "plain" ? 6000 : 500);
    this.web = new Set(webProcesses(this.pid));
    this.tally.windows++;
  }

  // The program's exit code or signal once it has ended, else null.
  ended() {
    return this.w ? this.w.ended() : this.child ? (this.child.signalCode ?? this.child.exitCode) : null;
  }

  alive() {
    return alive(this.pid);
  }

  async stop() {
    if (this.w) await this.w.stop();
    else if (this.child && this.ended() === null) {
      this.child.kill("SIGKILL");
      await new Promise((r) => this.child.once("exit", r));
    }
  }

  // After each action: the program lives, its web process lives (or came back), the page answers.
  async check() {
    if (!this.alive()) return false;
    const now = new Set(webProcesses(this.pid));
    const ended = [...this.web].filter((p) => !now.has(p));
    if (ended.length) {
      this.tally.webProcessEnded += ended.length;
      log("web process ended:", ended.join(","));
      const deadline = Date.now() + 30000;
      let back = false;
      while (Date.now() < deadline && !back) {
        await sleep(500);
        if (!this.alive()) return false;
        if (webProcesses(this.pid).length === 0) continue;
        if (this.mode !== "automation") back = true;
        else {
          // WebKitWebDriver drops its session with the page: the page is looked at through a new one
          this.driver = await this.w.session().catch(() => this.driver);
          back = await this.pageAnswers();
        }
      }
      if (!back) {
        if (!this.alive()) return false;
        this.tally.pagesLost++;
        log("the page did not come back");
        return false;
      }
    }
    this.web = new Set(webProcesses(this.pid));
    if (this.mode === "automation" && !(await this.pageAnswers())) {
      if (!this.alive()) return false;  // a crash, counted as one
      this.tally.pagesLost++;
      log("the page does not answer");
      return false;
    }
    return true;
  }

  async pageAnswers() {
    try {
      return await Promise.race([
        this.driver.executeScript("return !!document.querySelector('nav[aria-label]')"),
        sleep(30000).then(() => false),
      ]);
    } catch {
      return false;
    }
  }

  async click(name) {
    const at = this.mode === "automation" ? await centreOf(this.driver, name) : layout?.[name];
    if (!at) return false;
    await clickAt(this.win, at.x, at.y);
    return true;
  }

  // --- actions ---

  async switchPage() {
    const section = pick(["tasks", "bilibili", "network", "aria2", "media", "music", "settings", "tasks"]);
    await this.click(section);
    await sleep(between(100, 1200));
  }

  // The media page's Transcode tab, its inputs cleared (moving to another tab and back clears them).
  async openMedia() {
    await this.click("media");
    await sleep(600);
    await this.click("remuxTab");
    await sleep(300);
    await this.click("transcodeTab");
    await sleep(400);
  }

  // The GTK file chooser, a path typed into it slowly, held open for a while; accepted or cancelled.
  async fileChooser(accept) {
    await this.openMedia();
    if (!(await this.click("dropzone"))) return false;
    const chooser = await waitWindow(this.pid, "Open");
    if (!chooser) return false;
    await focus(chooser);
    await sleep(between(200, 2000));
    await key("ctrl+l");
    // a copy of its own, so that each task's output has a name of its own
    const target = path.join(path.dirname(this.env.clip), `clip-${++this.env.copies}.mp4`);
    fs.copyFileSync(this.env.clip, target);
    // a wrong turn first, now and then, corrected with backspaces
    if (random() < 0.4) {
      await type(path.join(path.dirname(target), "nothing-here"), between(20, 120));
      await sleep(between(200, 3000));
      await key(...Array(20).fill("BackSpace"));
      await key("ctrl+a");
    }
    await type(target, between(20, 150));
    await sleep(between(0, 12000));
    await focus(chooser).catch(() => {});
    await key(accept ? "Return" : "Escape");
    await sleep(800);
    // a chooser still open (the typed path did not complete) is cancelled
    const left = await windowsOf(this.pid, "Open");
    for (const w of left) {
      await focus(w).catch(() => {});
      await key("Escape");
    }
    return true;
  }

  async mediaTask() {
    if (!(await this.fileChooser(true))) return false;
    await sleep(500);
    await this.click("mediaSubmit");
    await sleep(between(500, 4000));
    if (random() < 0.6) await this.cancelOne();
    return true;
  }

  async flood() {
    await this.click("network");
    await sleep(800);
    if (!(await this.click("networkUrl"))) return false;
    await key("ctrl+a");
    await type(`https://example.com/watch?v=${between(1000, 9999)}`, 10);
    await sleep(300);
    await this.click("networkSubmit");
    await sleep(between(2000, 8000));
    if (random() < 0.5) await this.cancelOne();
    return true;
  }

  async cancelOne() {
    await this.click("tasks");
    await sleep(800);
    await this.click("cancel");
    await sleep(500);
  }

  // A native message dialog held open, then closed with Escape (automation only: the page never
  // shows one by itself).
  async messageDialog() {
    if (this.mode !== "automation") return this.fileChooser(false);
    const title = `Soak ${between(0, 1e6)}`;
    await this.driver.executeScript(
      `window.__soak = "pending";
       window.__TESSARY__.invoke("plugin:dialog|message", { message: "soak", title: arguments[0] })
         .then((v) => (window.__soak = { ok: v }), (e) => (window.__soak = { error: e }));`,
      title,
    );
    const dialog = await waitWindow(this.pid, title);
    if (!dialog) return false;
    await sleep(between(500, 14000));
    await focus(dialog);
    await key("Escape");
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline && (await this.driver.executeScript("return window.__soak")) === "pending") await sleep(100);
    return (await this.driver.executeScript("return window.__soak")) !== "pending";
  }

  // Longer than WebKit keeps its shared script context without use.
  async idle() {
    await sleep(between(10500, 13000));
  }

  async burst() {
    if (this.mode !== "automation") return this.switchPage();
    const n = between(50, 300);
    const answers = await this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const cmds = ["plugin:app|name", "tasks_snapshot", "app_settings", "plugin:window|theme", "pool_definitions"];
       Promise.allSettled(Array.from({ length: arguments[0] }, (_, i) => window.__TESSARY__.invoke(cmds[i % cmds.length], {})))
         .then((r) => done(r.filter((x) => x.status === "fulfilled").length));`,
      n,
    );
    return answers === n;
  }
}

const ACTIONS = [
  ["switchPage", 6],
  ["fileChooser", 2],
  ["mediaTask", 2],
  ["flood", 2],
  ["messageDialog", 2],
  ["idle", 1],
  ["burst", 2],
];
function chooseAction() {
  const total = ACTIONS.reduce((s, [, w]) => s + w, 0);
  let r = random() * total;
  for (const [name, w] of ACTIONS) if ((r -= w) < 0) return name;
  return ACTIONS[0][0];
}

// The centres of what the plain run clicks, read from an automation window.
async function surveyLayout(env) {
  const s = new Session("automation", env, newTally("survey"));
  await s.start();
  const d = s.driver;
  const out = {};
  const keep = async (name) => (out[name] = await centreOf(d, name));
  const show = async (name) => {
    await d.wait(async () => (await centreOf(d, name)) !== null, 20000, `no ${name}`);
    const t = TARGETS[name];
    await d.findElement(t.css ? By.css(t.css) : By.xpath(t.xpath)).click();
  };
  try {
    // the plain run has no WebDriver to close the start-up tips
    await d.executeScript("localStorage.setItem('tessary:startup-tips-dismissed', '1')");
    for (const section of ["tasks", "bilibili", "network", "aria2", "media", "music", "settings"]) await keep(section);
    await show("media");
    await keep("remuxTab");
    await keep("transcodeTab");
    await show("transcodeTab");
    await keep("dropzone");
    await keep("mediaSubmit");
    await show("network");
    await keep("networkUrl");
    await keep("networkSubmit");
    // a task card's cancel button: the newest card is first
    const submitted = await invoke(d, "network_submit", { intent: { type: "manual", data: { argv: ["https://example.com/survey"] } } });
    if (!submitted.ok) throw new Error(`network_submit: ${JSON.stringify(submitted)}`);
    await show("tasks");
    await d.wait(async () => (await centreOf(d, "cancel")) !== null, 20000, "no cancel button");
    await keep("cancel");
    await invoke(d, "task_cancel", { taskId: submitted.value.taskId ?? submitted.value });
  } finally {
    await s.stop();
  }
  return out;
}

// Every task of the home, by id: its feature and status (read through a window of its own).
// A task's status, and for a failed one the end of its log (the first few failures).
function noteTask(tally, t) {
  tally.taskStatus.set(t.id, `${t.feature}:${t.status}`);
  if (t.status !== "failed" || tally.failures.some((f) => f.id === t.id) || tally.failures.length >= 5) return;
  let tail = "";
  try {
    tail = fs.readFileSync(t.logPath, "utf8").trim().split("\n").slice(-3).join("\n");
  } catch {}
  tally.failures.push({ id: t.id, feature: t.feature, exitCode: t.exitCode ?? null, logTail: tail });
}

async function tasksOf(env) {
  const s = new Session("automation", env, newTally("count"), { settle: false });
  try {
    await s.start();
    await s.driver.wait(() => s.driver.executeScript("return !!window.__TESSARY__"), 30000);
    const snap = await invoke(s.driver, "tasks_snapshot", {});
    return snap.value ?? [];
  } catch (e) {
    log(`the tasks could not be read: ${e.name} ${e.message.split("\n")[0]}`);
    return [];
  } finally {
    await s.stop();
  }
}

async function soak(mode, env) {
  const tally = newTally(mode);
  const end = Date.now() + MINUTES * 60000;
  const started = Date.now();
  while (Date.now() < end) {
    const s = new Session(mode, env, tally);
    current = s;
    try {
      await s.start();
    } catch (e) {
      log(`${mode}: the window did not start: ${e.message.split("\n")[0]}`);
      if (s.ended() === null) {
        await s.stop();
        tally.failedActions++;
        continue;
      }
    }
    while (Date.now() < end && s.alive()) {
      const action = chooseAction();
      count(tally, action);
      try {
        const ok = await s[action]();
        if (ok === false) tally.failedActions++;
        if (VERBOSE) log(`${mode}: ${action} ${ok === false ? "did not complete" : "done"}`);
      } catch (e) {
        if (s.alive()) {
          tally.failedActions++;
          log(`${mode}: ${action} failed: ${e.name} ${e.message.split("\n")[0]}`);
        }
      }
      if (!(await s.check())) break;
    }
    if (s.driver && s.alive()) {
      const snap = await invoke(s.driver, "tasks_snapshot", {}).catch(() => null);
      for (const t of snap?.value ?? []) noteTask(tally, t);
    }
    const crashed = !s.alive();
    await sleep(300);
    const code = s.ended();
    const report = stderrReport(env.stderr, s.stderrFrom);
    tally.sanitizer.push(...report.sanitizer);
    if (crashed) {
      tally.crashes.push({ exitCode: code, stderrTail: report.tail, backtrace: backtraces(env.cores) });
      log(`${mode}: the program ended with ${code}`);
    }
    await s.stop();
  }
  tally.minutes = Math.round((Date.now() - started) / 600) / 100;
  if (mode === "plain") {
    // what the plain run queued, as the store has it now (tasks it left running read "interrupted")
    const before = new Set(env.plainBefore.map((t) => t.id));
    for (const t of await tasksOf(env)) if (!before.has(t.id)) noteTask(tally, t);
  }
  for (const status of tally.taskStatus.values()) tally.tasks[status] = (tally.tasks[status] ?? 0) + 1;
  delete tally.taskStatus;
  return tally;
}

// Whatever is running ends with the soak, also when it is interrupted.
let current = null;
for (const signal of ["SIGINT", "SIGTERM"])
  process.on(signal, async () => {
    await current?.stop().catch(() => {});
    windowManager?.kill("SIGTERM");
    process.exit(130);
  });

const wm = await startWindowManager();
log(`window manager: ${wm}; seed ${SEED}; ${MINUTES} min per mode; ${process.env.TESSARY_WINDOW}`);
const env = prepareHome();
const tallies = [];
try {
  if (MODES.includes("plain")) layout = await surveyLayout(env);
  for (const mode of MODES) {
    if (mode === "plain") env.plainBefore = await tasksOf(env);
    tallies.push(await soak(mode, env));
  }
} finally {
  windowManager?.kill("SIGTERM");
}
const failed = tallies.some((t) => t.crashes.length || t.sanitizer.length || t.pagesLost);
console.log(JSON.stringify({ windowManager: wm, seed: SEED, binary: process.env.TESSARY_WINDOW, tallies }, null, 2));
if (!failed) fs.rmSync(env.home, { recursive: true, force: true });
else console.error(`kept ${env.home}`);
process.exit(failed ? 1 : 0);
