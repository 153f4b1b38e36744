// The test host under pressure: how long a real call takes while other clients read events or
// hold connections open.
//   fanout   N tasks enqueued one call after another (each a /bin/true through the test hooks),
//            first with one event reader, then with R; each reader is its own event stream with its
//            own "task-event" listener, as a page has. Call times and the whole run; every reader
//            must see every task end.
//   stalled  S connections that each send one byte of a request and stall; one call's time.
//   streams  E open event streams; one call's time (given up after 60 s).
//   slow bodies  B connections without the token that send a head promising 100,000 bytes, then
//            one byte a second; one call's time.
//   big bodies  16 bodies of 64 MiB without the token, sent at once; the host's peak memory.
//   unread streams  64 event streams that read nothing, each with its own listener, while a task
//            prints L lines of 4 KB; the host's peak memory.
//
//   node bench/host-pressure.mjs                        this build (build/tessary-headless, or
//                                                       TESSARY_HEADLESS)
//   node bench/host-pressure.mjs --baseline <binary>    another tessary-headless first, then this
//                                                       build, with the ratios
//   options: --binary <tessary-headless>  --tasks 300  --readers 50  --stalled 200  --streams 140
//            --slow-bodies 200  --lines 5000  --line-bytes 4000
//            --tmp <folder for the host's home, /dev/shm>  --json
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startHost } from "./lib/host.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 && i + 1 < argv.length ? argv[i + 1] : fallback;
};
const root = fileURLToPath(new URL("..", import.meta.url));
const BINARY = option("binary", process.env.TESSARY_HEADLESS ?? join(root, "build/tessary-headless"));
const BASELINE = option("baseline", null);
const TASKS = Number(option("tasks", 300));
const READERS = Number(option("readers", 50));
const STALLED = Number(option("stalled", 200));
const STREAMS = Number(option("streams", 140));
const SLOW_BODIES = Number(option("slow-bodies", 200));
const LINES = Number(option("lines", 5000));
const LINE = Number(option("line-bytes", 4000));
const JSON_OUT = argv.includes("--json");
// The host's home: in memory by default, so that the disk's own speed stays out of the figures.
const TMP = option("tmp", existsSync("/dev/shm") ? "/dev/shm" : tmpdir());

const start = (binary) => startHost(binary, TMP, "tessary-pressure-");

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function invoke(host, cmd, args = {}, timeoutMs = 120_000) {
  const body = JSON.stringify({ cmd, args });
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: host.port, path: "/invoke", method: "POST", agent,
      headers: { "Content-Type": "application/json", "X-Tessary-Token": host.token, Host: `127.0.0.1:${host.port}` },
      timeout: timeoutMs }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => {
        const reply = JSON.parse(text);
        if (!reply.ok) reject(new Error(`${cmd}: ${text}`));
        else resolve(reply.value);
      });
    });
    req.on("timeout", () => req.destroy(new Error(`${cmd}: no answer within ${timeoutMs} ms`)));
    req.on("error", reject);
    req.end(body);
  });
}

// One event stream with one "task-event" listener of its own; counts the tasks it saw end.
function reader(host) {
  return new Promise((resolve, reject) => {
    const state = { ended: new Set(), id: null, close: null };
    const req = http.get({ host: "127.0.0.1", port: host.port, path: `/events?token=${host.token}`,
      agent: false, headers: { Host: `127.0.0.1:${host.port}` } }, (res) => {
      let buf = "";
      let connected = false;
      res.setEncoding("utf8");
      res.on("data", async (d) => {
        buf += d;
        let end;
        while ((end = buf.indexOf("\n\n")) >= 0) {
          const block = buf.slice(0, end);
          buf = buf.slice(end + 2);
          if (!connected && block.startsWith(": connected")) {
            connected = true;
            try {
              state.id = await invoke(host, "plugin:event|listen", { event: "task-event", handler: 1 });
              resolve(state);
            } catch (e) {
              reject(e);
            }
          }
          if (!block.startsWith("data: ")) continue;
          // Frames of the other readers' listeners are skipped before parsing, as cheaply as a
          // page could, so that the readers measure the host rather than themselves.
          if (state.id === null || !block.includes(`"id":${state.id},`)) continue;
          const frame = JSON.parse(block.slice(6));
          const p = frame.payload;
          if (frame.id === state.id && p.type === "changed" && ["success", "failed"].includes(p.data.status))
            state.ended.add(p.data.id);
        }
      });
    });
    req.on("error", reject);
    state.close = () => req.destroy();
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

async function timed(fn) {
  const t = performance.now();
  await fn();
  return performance.now() - t;
}

async function fanout(binary, readers) {
  const host = await start(binary);
  try {
    const rs = [];
    for (let i = 0; i < readers; i++) rs.push(await reader(host));
    const ids = [];
    const times = [];
    const total = await timed(async () => {
      for (let i = 0; i < TASKS; i++) {
        times.push(await timed(async () => ids.push(await invoke(host, "test:enqueue",
          { spec: { program: "/bin/true", argv: [], pool: "local" } }))));
      }
    });
    const deadline = Date.now() + 120_000;
    while (Date.now() < deadline && !rs.every((r) => ids.every((id) => r.ended.has(id))))
      await new Promise((r) => setTimeout(r, 50));
    const missed = rs.reduce((n, r) => n + ids.filter((id) => !r.ended.has(id)).length, 0);
    for (const r of rs) r.close();
    return { readers, totalMs: total, medianMs: median(times), p95Ms: p95(times), missed };
  } finally {
    host.stop();
  }
}

async function stalled(binary) {
  const host = await start(binary);
  try {
    const sockets = [];
    for (let i = 0; i < STALLED; i++) {
      const s = net.connect(host.port, "127.0.0.1");
      s.on("error", () => {});
      await new Promise((r) => s.once("connect", r));
      s.write("P");
      sockets.push(s);
    }
    await new Promise((r) => setTimeout(r, 200));
    const callMs = await timed(() => invoke(host, "app_settings", {}, 60_000));
    for (const s of sockets) s.destroy();
    return { connections: STALLED, callMs };
  } finally {
    host.stop();
  }
}

async function streams(binary) {
  const host = await start(binary);
  try {
    const open = [];
    for (let i = 0; i < STREAMS; i++) {
      const req = http.get({ host: "127.0.0.1", port: host.port, path: `/events?token=${host.token}`, agent: false,
        headers: { Host: `127.0.0.1:${host.port}` } });
      req.on("error", () => {});
      req.on("response", (res) => (req.res = res));
      open.push(req);
    }
    // Every stream the host takes in has its answer (128 is the most connections any build holds).
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline && open.filter((r) => r.res).length < Math.min(STREAMS, 128))
      await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 500));
    let callMs;
    try {
      callMs = await timed(() => invoke(host, "app_settings", {}, 60_000));
    } catch {
      callMs = Infinity;
    }
    for (const r of open) r.destroy();
    return { streams: STREAMS, callMs };
  } finally {
    host.stop();
  }
}

// The host's peak resident memory in MiB.
const peakMiB = (host) => Number(readFileSync(`/proc/${host.pid}/status`, "utf8").match(/VmHWM:\s+(\d+)/)[1]) / 1024;

// Connections that send a request's head without the token and then, when the host lets them, a
// body; each ends when the host closes it.
function tokenless(host, length) {
  const s = net.connect(host.port, "127.0.0.1");
  s.on("error", () => {});
  s.write(`POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nContent-Type: application/json\r\n` +
    `Content-Length: ${length}\r\n\r\n`);
  return s;
}

async function slowBodies(binary) {
  const host = await start(binary);
  try {
    const sockets = [];
    for (let i = 0; i < SLOW_BODIES; i++) sockets.push(tokenless(host, 100_000));
    const drip = setInterval(() => {
      for (const s of sockets) if (!s.destroyed) s.write("{");
    }, 1000);
    await new Promise((r) => setTimeout(r, 200));
    let callMs;
    try {
      callMs = await timed(() => invoke(host, "app_settings", {}, 60_000));
    } catch {
      callMs = Infinity;
    }
    clearInterval(drip);
    for (const s of sockets) s.destroy();
    return { connections: SLOW_BODIES, callMs };
  } finally {
    host.stop();
  }
}

async function bigBodies(binary) {
  const host = await start(binary);
  try {
    const chunk = Buffer.alloc(1 << 20, "a");
    const sent = [];
    for (let i = 0; i < 16; i++) {
      const s = tokenless(host, 64 << 20);
      sent.push(new Promise((resolve) => {
        let left = 64;
        const more = () => {
          while (left > 0 && !s.destroyed) {
            left--;
            if (!s.write(chunk)) return s.once("drain", more);
          }
          resolve();
        };
        s.on("close", resolve);
        more();
      }));
    }
    await Promise.all(sent);
    await invoke(host, "app_settings");
    return { bodies: 16, peakMiB: peakMiB(host) };
  } finally {
    host.stop();
  }
}

async function unreadStreams(binary) {
  const host = await start(binary);
  try {
    const open = [];
    for (let i = 0; i < 64; i++) {
      const s = net.connect(host.port, "127.0.0.1");
      s.on("error", () => {});
      s.write(`GET /events?token=${host.token} HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\n\r\n`);
      s.pause();
      open.push(s);
    }
    await new Promise((r) => setTimeout(r, 500));
    // Each with a listener of its own, as a page has: every stream carries every listener's frames.
    for (let i = 0; i < 64; i++) await invoke(host, "plugin:event|listen", { event: "task-event", handler: 1 });
    const script = `BEGIN { s = sprintf("%${LINE}s", ""); for (i = 1; i <= ${LINES}; i++) print i s }`;
    const id = await invoke(host, "test:enqueue", { spec: { program: "/usr/bin/awk", argv: [script], parser: "test" } });
    const deadline = Date.now() + 120_000;
    for (;;) {
      const tasks = await invoke(host, "test:tasks_snapshot");
      const task = tasks.find((t) => t.id === id);
      if ((task && ["success", "failed"].includes(task.status)) || Date.now() > deadline) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    const peak = peakMiB(host);
    for (const s of open) s.destroy();
    return { streams: 64, peakMiB: peak };
  } finally {
    host.stop();
  }
}

async function run(binary) {
  return {
    binary,
    fanout: [await fanout(binary, 1), await fanout(binary, READERS)],
    stalled: await stalled(binary),
    streams: await streams(binary),
    slowBodies: await slowBodies(binary),
    bigBodies: await bigBodies(binary),
    unreadStreams: await unreadStreams(binary),
  };
}

const fmt = (ms) => (ms === Infinity ? "no answer" : `${ms.toFixed(1)} ms`);
function print(r) {
  console.log(r.binary);
  for (const f of r.fanout)
    console.log(`  ${TASKS} tasks, ${f.readers} reader(s): whole ${fmt(f.totalMs)}, call median ${fmt(f.medianMs)}, ` +
      `p95 ${fmt(f.p95Ms)}, ends missed ${f.missed}`);
  console.log(`  ${r.stalled.connections} stalled connections: call ${fmt(r.stalled.callMs)}`);
  console.log(`  ${r.streams.streams} open event streams: call ${fmt(r.streams.callMs)}`);
  console.log(`  ${r.slowBodies.connections} slow bodies without the token: call ${fmt(r.slowBodies.callMs)}`);
  console.log(`  ${r.bigBodies.bodies} bodies of 64 MiB without the token: peak ${r.bigBodies.peakMiB.toFixed(0)} MiB`);
  console.log(`  ${r.unreadStreams.streams} unread streams, a chatty task: peak ${r.unreadStreams.peakMiB.toFixed(0)} MiB`);
}

const results = [];
if (BASELINE) results.push(await run(BASELINE));
results.push(await run(BINARY));
agent.destroy();
if (JSON_OUT) console.log(JSON.stringify(results));
else {
  for (const r of results) print(r);
  if (results.length === 2) {
    const [b, a] = results;
    const ratio = (x, y) => (x === Infinity ? "inf" : (x / y).toFixed(2));
    console.log("baseline / this build:");
    console.log(`  whole run with ${READERS} readers ${ratio(b.fanout[1].totalMs, a.fanout[1].totalMs)}x, ` +
      `call median ${ratio(b.fanout[1].medianMs, a.fanout[1].medianMs)}x`);
    console.log(`  call beside stalled connections ${ratio(b.stalled.callMs, a.stalled.callMs)}x, ` +
      `beside open streams ${ratio(b.streams.callMs, a.streams.callMs)}x, ` +
      `beside slow bodies ${ratio(b.slowBodies.callMs, a.slowBodies.callMs)}x`);
    console.log(`  peak memory with big bodies ${ratio(b.bigBodies.peakMiB, a.bigBodies.peakMiB)}x, ` +
      `with unread streams ${ratio(b.unreadStreams.peakMiB, a.unreadStreams.peakMiB)}x`);
  }
}
