// What the window benches share: reading the window's processes from /proc, timing one page switch
// the same way in every window, and the small statistics they report with.
import fs from "node:fs";

export const SECTIONS = ["bilibili", "network", "aria2", "media", "music", "settings", "tasks"];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A numeric command-line option: `--name value`.
export const numberOption = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};

export const median = (xs) => {
  const s = xs.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  return s.length === 0 ? null : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const round1 = (x) => (x === null ? null : Math.round(x * 10) / 10);
export const mib = (kib) => Math.round(kib / 102.4) / 10;

// --- processes -------------------------------------------------------------------------------------

export function children(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
export function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}
// The program and its WebKit processes (not the task's tools).
export function windowProcesses(pid) {
  const out = [pid];
  const walk = (p) => {
    for (const c of children(p)) {
      if (comm(c).startsWith("WebKit")) out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}
// CPU time (user and system) of the processes together, in ms.
export function cpuMs(pids) {
  let total = 0;
  for (const p of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      total += ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
    } catch {}
  }
  return total;
}
// PSS in KiB by process name.
export function pssByName(pids) {
  const each = {};
  for (const p of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) each[comm(p)] = (each[comm(p)] ?? 0) + Number(m[1]);
    } catch {}
  }
  return each;
}
/** The sum of a pssByName() answer. */
export const pssSum = (byName) => Object.values(byName).reduce((a, b) => a + b, 0);
export const pssTotal = (pids) => pssSum(pssByName(pids));

// --- page switches ---------------------------------------------------------------------------------

// One page switch, in ms from the click on the sidebar entry of `section`:
//   - `current`: to the second frame painted after the entry shows as the current page;
//   - `content`: to the second frame painted after the new page's own heading (else its first
//     control) is laid out and visible in the main area, which is what the user waits for.
// The same in-page measure serves the program and the minimal window.
export const switchTo = (driver, section) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const entry = document.querySelector('nav [data-section="' + arguments[0] + '"]');
     const main = document.querySelector("main");
     const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
     const starts = () => [...main.querySelectorAll("h1, input, button, select, textarea")].filter(visible);
     const before = new Set(starts());
     const start = performance.now();
     const times = {};
     const shown = () => entry.getAttribute("aria-current") === "page" || entry.dataset.active === "true";
     const arrived = () => starts().some((el) => !before.has(el) && el.offsetWidth > 0);
     const after2 = (key) => requestAnimationFrame(() => requestAnimationFrame(() => {
       times[key] = performance.now() - start;
       if (times.current !== undefined && times.content !== undefined) done(times);
     }));
     let sawCurrent = false, sawContent = false;
     const wait = () => {
       if (!sawCurrent && shown()) { sawCurrent = true; after2("current"); }
       if (!sawContent && arrived()) { sawContent = true; after2("content"); }
       if (!sawCurrent || !sawContent) requestAnimationFrame(wait);
     };
     entry.click();
     wait();`,
    section,
  );
