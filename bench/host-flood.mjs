// A task printing as fast as it can through the test host: `cat` of L lines, timed from the call
// that enqueues it to its end, in rounds that take turns without and with one event reader (its
// own "task-event" listener, reading every frame as a page would). A flood must cost the same in
// every round, so the figures are the spread of the rounds (min / median / max), and the rounds
// with a reader against those without.
//
//   node bench/host-flood.mjs                        this build (build/tessary-headless, or
//                                                    TESSARY_HEADLESS)
//   options: --binary <tessary-headless>  --lines 1000000  --rounds 7  --only with|without
//            --tmp <folder for the host's home, /dev/shm>  --json
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import { loadavg, tmpdir } from "node:os";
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
const LINES = Number(option("lines", 1_000_000));
const ROUNDS = Number(option("rounds", 7));
const JSON_OUT = argv.includes("--json");
// "without" or "with" runs only the rounds of that kind (for a profiler attached to the host)
const ONLY = option("only", null);
const TMP = option("tmp", existsSync("/dev/shm") ? "/dev/shm" : tmpdir());

const start = (binary) => startHost(binary, TMP, "tessary-flood-");

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function invoke(host, cmd, args = {}) {
  const body = JSON.stringify({ cmd, args });
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: host.port, path: "/invoke", method: "POST", agent,
      headers: { "Content-Type": "application/json", "X-Tessary-Token": host.token, Host: `127.0.0.1:${host.port}` } },
    (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => {
        const reply = JSON.parse(text);
        if (!reply.ok) reject(new Error(`${cmd}: ${text}`));
        else resolve(reply.value);
      });
    });
    req.on("error", reject);
    req.end(body);
  });
}

// One event stream with its own listener; every frame is parsed, as the page does. `ended(id)`
// resolves when the reader saw that task end.
function reader(host) {
  return new Promise((resolve, reject) => {
    const waiting = new Map();
    const state = { id: null, frames: 0, ended: (id) => new Promise((r) => waiting.set(id, r)), close: null };
    const req = http.get({ host: "127.0.0.1", port: host.port, path: `/events?token=${host.token}`,
      agent: false, headers: { Host: `127.0.0.1:${host.port}` } }, (res) => {
      let buf = "";
      let connected = false;
      res.setEncoding("utf8");
      res.on("data", (d) => {
        buf += d;
        let at = 0;
        let end;
        while ((end = buf.indexOf("\n\n", at)) >= 0) {
          const block = buf.slice(at, end);
          at = end + 2;
          if (!connected && block.startsWith(": connected")) {
            connected = true;
            invoke(host, "plugin:event|listen", { event: "task-event", handler: 1 }).then((id) => {
              state.id = id;
              resolve(state);
            }, reject);
          }
          if (!block.startsWith("data: ")) continue;
          state.frames++;
          const p = JSON.parse(block.slice(6)).payload;
          if (p.type === "changed" && ["success", "failed"].includes(p.data.status)) {
            waiting.get(p.data.id)?.(p.data.status);
            waiting.delete(p.data.id);
          }
        }
        buf = buf.slice(at);
      });
    });
    req.on("error", reject);
    state.close = () => req.destroy();
  });
}

async function untilEnded(host, id) {
  for (;;) {
    const task = (await invoke(host, "test:tasks_snapshot")).find((t) => t.id === id);
    if (task && ["success", "failed"].includes(task.status)) return task.status;
    await new Promise((r) => setTimeout(r, 5));
  }
}

// One task's flood, timed; with `r` the end is seen by the reader, else by asking for the list.
async function flood(host, input, r) {
  const t = performance.now();
  const id = await invoke(host, "test:enqueue", { spec: { program: "/bin/cat", argv: [input], pool: "download" } });
  const status = await (r ? r.ended(id) : untilEnded(host, id));
  const ms = performance.now() - t;
  if (status !== "success") throw new Error(`the task ended ${status}`);
  return ms;
}

// The host's CPU time so far (user + system), in ms.
const cpuMs = (host) => {
  const f = readFileSync(`/proc/${host.pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(f[11]) + Number(f[12])) * 1000) / 100;
};

const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return { min: NaN, median: NaN, max: NaN };
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};

const host = await start(BINARY);
const input = join(host.home, "lines.txt");
{
  const lines = [];
  for (let i = 0; i < LINES; i++)
    lines.push(`[download]  ${((i % 1000) / 10).toFixed(1).padStart(5)}% of ~ 812.34MiB at  4.56MiB/s ETA 00:` +
      `${String(i % 60).padStart(2, "0")} (frag ${i})`);
  writeFileSync(input, lines.join("\n") + "\n");
}
const without = [];
const withReader = [];
const cpu = { without: [], withReader: [] };
const streamRounds = [];
const load = loadavg()[0];
try {
  for (let i = 0; i < ROUNDS; i++) {
    let c = cpuMs(host);
    if (ONLY !== "with") {
      without.push(await flood(host, input, null));
      cpu.without.push(cpuMs(host) - c);
    }
    if (ONLY === "without") continue;
    const live = await reader(host);
    c = cpuMs(host);
    withReader.push(await flood(host, input, live));
    cpu.withReader.push(cpuMs(host) - c);
    // what reached the reader, and in how many writes and turns
    const [st] = await invoke(host, "test:event_streams");
    streamRounds.push({ frames: live.frames, dropped: st.dropped, writes: st.writes, turns: st.turns });
    await invoke(host, "plugin:event|unlisten", { eventId: live.id });
    live.close();
  }
} finally {
  host.stop();
  agent.destroy();
}

const result = {
  lines: LINES, rounds: ROUNDS, loadAverage: load,
  withoutMs: spread(without), withReaderMs: spread(withReader),
  hostCpuMs: { without: spread(cpu.without), withReader: spread(cpu.withReader) },
  runs: { without, withReader, streams: streamRounds },
};
if (JSON_OUT) console.log(JSON.stringify(result));
else {
  const f = (s) => `min ${s.min.toFixed(0)}  median ${s.median.toFixed(0)}  max ${s.max.toFixed(0)} ms`;
  console.log(`${LINES} lines, ${ROUNDS} rounds each, load average ${load.toFixed(1)}`);
  console.log(`  without a reader   ${f(result.withoutMs)}   host CPU ${f(result.hostCpuMs.without)}`);
  console.log(`  with one reader    ${f(result.withReaderMs)}   host CPU ${f(result.hostCpuMs.withReader)}`);
  const m = result.withoutMs.median;
  for (const [i, r] of streamRounds.entries())
    console.log(`  round ${i + 1} with the reader: ${withReader[i].toFixed(0)} ms, frames read ${r.frames}, ` +
      `left out ${r.dropped}, writes ${r.writes ?? "?"}, turns ${r.turns ?? "?"}`);
  console.log(`  with / without: min ${(result.withReaderMs.min / m).toFixed(2)}x  median ` +
    `${(result.withReaderMs.median / m).toFixed(2)}x  max ${(result.withReaderMs.max / m).toFixed(2)}x ` +
    `(of the median without)`);
}
