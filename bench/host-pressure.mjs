// The test host under pressure: how long a real call takes while other clients read events or
// hold connections open.
//   fanout   N tasks enqueued one call after another (each a /bin/true through the test hooks),
//            first with one event reader, then with R; each reader is its own event stream with its
//            own "task-event" listener, as a page has. Call times and the whole run; every reader
//            must see every task end.
//   stalled  S connections that each send one byte of a request and stall; one call's time.
//   streams  E open event streams; one call's time (given up after 60 s).
//
//   node bench/host-pressure.mjs                        this build (build/tessary-headless, or
//                                                       TESSARY_HEADLESS)
//   node bench/host-pressure.mjs --baseline <binary>    another tessary-headless first, then this
//                                                       build, with the ratios
//   options: --binary <tessary-headless>  --tasks 300  --readers 50  --stalled 200  --streams 140
//            --tmp <folder for the host's home, /dev/shm>  --json
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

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
const JSON_OUT = argv.includes("--json");
// The host's home: in memory by default, so that the disk's own speed stays out of the figures.
const TMP = option("tmp", existsSync("/dev/shm") ? "/dev/shm" : tmpdir());

function start(binary) {
  const home = mkdtempSync(join(TMP, "tessary-pressure-"));
  const child = spawn(binary, ["--port", "0", "--test-hooks"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"), LANGUAGE: "en" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    child.on("exit", (code) => reject(new Error(`the host ended (${code})`)));
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/TESSARY_HTTP port=(\d+) token=(\w+)/);
      if (m) {
        child.removeAllListeners("exit");
        resolve({
          port: Number(m[1]), token: m[2],
          stop() {
            child.kill("SIGKILL");
            rmSync(home, { recursive: true, force: true });
          },
        });
      }
    });
  });
}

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

async function run(binary) {
  return {
    binary,
    fanout: [await fanout(binary, 1), await fanout(binary, READERS)],
    stalled: await stalled(binary),
    streams: await streams(binary),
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
      `beside open streams ${ratio(b.streams.callMs, a.streams.callMs)}x`);
  }
}
