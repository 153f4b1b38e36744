// Sits between the page and tessary-headless on the "ipc.localhost" side, for the task commands the
// host does not answer yet. Two modes:
// - stand-in (default): task commands and "task-event" listeners are answered here from a task
//   table the test controls, and "task-event" frames are written into the host's event stream;
// - hooks: the host's engine answers through its test hooks and sends its own "task-event".
// Drop the relay once tasks_snapshot, task_cancel, task_promote, task_delete and
// task_export_diagnostics are commands of the host.
import { createServer, request as httpRequest } from "node:http";
import { readFileSync, writeFileSync } from "node:fs";

const PAGE_ORIGIN = "http://tessary.localhost";
const finished = new Set(["success", "failed", "canceled", "interrupted"]);

export function taskRecord(id, over = {}) {
  return {
    id,
    feature: "network",
    pool: "download",
    title: `Task ${id}`,
    status: "queued",
    createdAt: new Date().toISOString(),
    startedAt: null,
    finishedAt: null,
    tool: "yt-dlp",
    toolVersion: null,
    argvRedacted: ["--newline", "-o", "%(title)s.%(ext)s", "https://example.com/watch?v=***"],
    workingDir: null,
    outputPaths: [],
    exitCode: null,
    logPath: null,
    intent: { type: "form", data: { url: "https://example.com/watch?v=1" } },
    ...over,
  };
}

/**
 * `hooks: true` leaves the engine of the test host in charge: the task commands the host does not
 * have yet are answered through its test hooks, and "task-event" comes from the host itself. Only
 * the diagnostics report is written here, from the engine's record and the task's own log file.
 */
export async function startFakeEngine(host, { tasks = [], pools, hooks = false } = {}) {
  const engine = {
    tasks: new Map(tasks.map((t) => [t.id, t])),
    logs: new Map(),
    calls: [],
    pools: pools ?? [
      { pool: "download", capacity: 3 },
      { pool: "local", capacity: 4 },
    ],
    listeners: new Set(),
    streams: new Set(),
    timers: new Set(),
  };
  let nextListener = 900000;

  const frame = (event, id, payload) => `data: ${JSON.stringify({ event, id, payload })}\n\n`;
  engine.emit = (payload) => {
    for (const res of engine.streams) for (const id of engine.listeners) res.write(frame("task-event", id, payload));
  };
  engine.change = (id, over) => {
    const next = { ...engine.tasks.get(id), ...over };
    if (finished.has(next.status)) delete next.progress;
    engine.tasks.set(id, next);
    engine.emit({ type: "changed", data: next });
    return next;
  };
  engine.add = (record) => {
    engine.tasks.set(record.id, record);
    engine.emit({ type: "changed", data: record });
  };
  engine.log = (taskId, line, stream = "stdout") => {
    const list = engine.logs.get(taskId) ?? [];
    list.push(line);
    engine.logs.set(taskId, list);
    engine.emit({ type: "log", data: { taskId, stream, line, seq: list.length } });
  };
  engine.progress = (taskId, progress) => {
    const held = engine.tasks.get(taskId);
    if (!held) return;
    engine.tasks.set(taskId, { ...held, progress });
    engine.emit({ type: "progress", data: { taskId, progress } });
  };
  /** Writes `perSecond` log lines a second (with a progress reading every tenth) until stopped. */
  engine.stream = (taskId, perSecond) => {
    const tick = 20;
    const perTick = Math.max(1, Math.round((perSecond * tick) / 1000));
    let n = 0;
    const timer = setInterval(() => {
      for (let i = 0; i < perTick; i++) {
        n++;
        engine.log(taskId, `[download]  ${(n % 1000) / 10}% of 512.00MiB at 4.20MiB/s ETA 01:${String(n % 60).padStart(2, "0")}`);
        if (n % 10 === 0) engine.progress(taskId, { percent: (n / 100) % 100, detail: `${n} lines` });
      }
    }, tick);
    engine.timers.add(timer);
    return () => {
      clearInterval(timer);
      engine.timers.delete(timer);
    };
  };

  const commands = {
    tasks_snapshot: () =>
      [...engine.tasks.values()].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt)),
    pool_definitions: () => engine.pools,
    task_cancel: ({ taskId }) => {
      const t = engine.tasks.get(taskId);
      if (t?.status === "queued") engine.change(taskId, { status: "canceled", finishedAt: new Date().toISOString() });
      if (t?.status === "running") {
        engine.change(taskId, { status: "canceling" });
        const timer = setTimeout(() => engine.change(taskId, { status: "canceled", finishedAt: new Date().toISOString(), exitCode: 1 }), 400);
        engine.timers.add(timer);
      }
      return null;
    },
    task_promote: () => null,
    task_delete: ({ taskIds }) => {
      const deleted = [];
      for (const id of taskIds) {
        const t = engine.tasks.get(id);
        if (t && finished.has(t.status)) {
          engine.tasks.delete(id);
          engine.logs.delete(id);
          deleted.push(id);
        }
      }
      return deleted;
    },
    task_export_diagnostics: ({ taskId, targetPath }) => {
      const t = engine.tasks.get(taskId);
      if (!t) throw "Task not found or already cleaned up by the retention policy";
      writeFileSync(
        targetPath,
        `Task ID: ${t.id}\nTitle: ${t.title}\nStatus: ${t.status}\n===== Task Log =====\n${(engine.logs.get(taskId) ?? []).join("\n")}\n`,
      );
      return null;
    },
  };

  const hookValue = async (cmd, args) => {
    const envelope = await host.invoke(cmd, args);
    if (!envelope.ok) throw envelope.error;
    return envelope.value;
  };
  const hookCommands = {
    tasks_snapshot: () => hookValue("test:tasks_snapshot"),
    task_cancel: (args) => hookValue("test:task_cancel", args),
    task_promote: (args) => hookValue("test:task_promote", args),
    task_delete: (args) => hookValue("test:task_delete", args),
    task_export_diagnostics: async ({ taskId, targetPath }) => {
      const t = (await hookValue("test:tasks_snapshot")).find((r) => r.id === taskId);
      if (!t) throw "Task not found or already cleaned up by the retention policy";
      let log = "";
      try {
        log = t.logPath ? readFileSync(t.logPath, "utf8") : "";
      } catch {}
      writeFileSync(targetPath, `Task ID: ${t.id}\nTitle: ${t.title}\nStatus: ${t.status}\n===== Task Log =====\n${log}`);
      return null;
    },
  };
  const table = hooks ? hookCommands : commands;

  const cors = { "Access-Control-Allow-Origin": PAGE_ORIGIN, Vary: "Origin" };
  const reply = (res, envelope) => {
    res.writeHead(200, { "Content-Type": "application/json", ...cors });
    res.end(JSON.stringify(envelope));
  };

  const forward = (req, res, body) => {
    const upstream = httpRequest(
      { host: "127.0.0.1", port: host.port, method: req.method, path: req.url, headers: req.headers },
      (up) => {
        res.writeHead(up.statusCode ?? 502, up.headers);
        if (req.url.startsWith("/events")) {
          engine.streams.add(res);
          res.on("close", () => engine.streams.delete(res));
        }
        up.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    res.on("close", () => upstream.destroy());
    upstream.end(body);
  };

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      if (req.method === "POST" && req.url === "/invoke") {
        let call = {};
        try {
          call = JSON.parse(body.toString("utf8"));
        } catch {}
        if (req.headers["x-tessary-token"] !== host.token) return forward(req, res, body);
        if (!hooks && call.cmd === "plugin:event|listen" && call.args?.event === "task-event") {
          const id = nextListener++;
          engine.listeners.add(id);
          return reply(res, { ok: true, value: id });
        }
        if (call.cmd === "plugin:event|unlisten" && engine.listeners.has(call.args?.eventId)) {
          engine.listeners.delete(call.args.eventId);
          return reply(res, { ok: true, value: null });
        }
        if (Object.hasOwn(table, call.cmd)) {
          engine.calls.push(call);
          Promise.resolve()
            .then(() => table[call.cmd](call.args ?? {}))
            .then(
              (value) => reply(res, { ok: true, value: value ?? null }),
              (error) => reply(res, { ok: false, error: String(error) }),
            );
          return;
        }
      }
      forward(req, res, body);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  engine.port = server.address().port;
  engine.close = async () => {
    for (const t of engine.timers) clearTimeout(t), clearInterval(t);
    for (const res of engine.streams) res.destroy();
    server.closeAllConnections?.();
    await new Promise((r) => server.close(r));
  };
  return engine;
}
