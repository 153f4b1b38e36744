// Tasks for the end-to-end tests, on the host's real engine: the rows a previous run left in
// tasks.db (written before the host starts) and live tasks queued through the host's test:enqueue.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { invokeReply, makeHome, sourceDir, until } from "./harness.mjs";

const SCHEMA = `CREATE TABLE tasks (id TEXT PRIMARY KEY, feature TEXT NOT NULL, pool TEXT NOT NULL, title TEXT NOT NULL,
status TEXT NOT NULL, created_at TEXT NOT NULL, started_at TEXT, finished_at TEXT, tool TEXT NOT NULL, tool_version TEXT,
argv_redacted TEXT NOT NULL, working_dir TEXT, output_paths TEXT NOT NULL, exit_code INTEGER, log_path TEXT, intent TEXT NOT NULL);
PRAGMA user_version = 1;`;

const sql = (v) => (v === null || v === undefined ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replaceAll("'", "''")}'`);

/** The application-data folder of a home made by makeHome. */
export const dataDirOf = (home) => join(home, "data", "org.corvel.tessary");

/**
 * Writes tasks.db into a home (a new one unless given), as a previous run would have left it.
 * `logs` maps a task id to the text of its log file, written where the engine keeps it.
 */
export function seededHome(rows, { home = makeHome(), logs = {} } = {}) {
  const dataDir = dataDirOf(home);
  mkdirSync(join(dataDir, "logs"), { recursive: true, mode: 0o700 });
  const logPaths = {};
  for (const [id, text] of Object.entries(logs)) {
    logPaths[id] = join(dataDir, "logs", `${id}.log`);
    writeFileSync(logPaths[id], text, { mode: 0o600 });
  }
  const inserts = rows.map(
    (r) =>
      `INSERT INTO tasks VALUES (${[
        r.id,
        r.feature ?? "network",
        r.pool ?? "download",
        r.title,
        r.status,
        r.createdAt,
        r.startedAt ?? null,
        r.finishedAt ?? null,
        r.tool ?? "yt-dlp",
        null,
        JSON.stringify(r.argv ?? ["--newline", "https://example.com/v"]),
        r.workingDir ?? null,
        JSON.stringify(r.outputPaths ?? []),
        r.exitCode ?? null,
        r.logPath ?? logPaths[r.id] ?? null,
        JSON.stringify(r.intent ?? { type: "form", data: { url: "https://example.com/v" } }),
      ]
        .map(sql)
        .join(", ")});`,
  );
  const db = join(dataDir, "tasks.db");
  execFileSync("sqlite3", [db], { input: `${SCHEMA}\nBEGIN;\n${inserts.join("\n")}\nCOMMIT;\n` });
  return { home, db, logPaths };
}

/** Reads rows of a tasks.db as "id status" lines, ordered by id. */
export function storedTasks(db) {
  const out = execFileSync("sqlite3", [db, "SELECT id || ' ' || status FROM tasks ORDER BY id;"], { encoding: "utf8" }).trim();
  return out ? out.split("\n") : [];
}

/** The fake tool: it does what its arguments say (out:, err:, exit:, hang, ...). */
export const TOOL = join(sourceDir, "tests", "fakes", "task", "tool.sh");

/** Child PATH for the tasks' tools, independent of the host's own PATH. */
const CHILD_PATH = "/usr/local/bin:/usr/bin:/bin";

/**
 * Queues a task on the host's engine; resolves to its id. `spec` overrides the defaults (the fake
 * tool in the download pool with the test progress parser, which reads "progress:P|detail" lines).
 */
export async function enqueueTask(host, title, argv, spec = {}) {
  const reply = await host.invoke("test:enqueue", {
    spec: { program: TOOL, tool: "faketool", title, argv, pool: "download", feature: "network", parser: "test", envPath: CHILD_PATH, ...spec },
  });
  if (!reply.ok) throw new Error(`test:enqueue failed: ${JSON.stringify(reply)}`);
  return reply.value;
}

/**
 * A running task that a cancel cannot finish at once: a holder outside the task's processes keeps
 * the tool's output open (a pipe can be opened again through /proc), so a cancel ends every
 * process of the task while the task stays "canceling", until `release` exists (a minute at most,
 * or until the host is gone). `lines` are printed first.
 */
export async function enqueueHeldTask(host, title, release, lines = [], spec = {}) {
  const script = [
    ...lines.map((l) => `printf '%s\\n' '${l.replaceAll("'", "'\\''")}'`),
    'echo $$ > "$1.pid.tmp" && mv "$1.pid.tmp" "$1.pid"',
    "exec sleep 1000",
  ].join("\n");
  const id = await enqueueTask(host, title, ["-c", script, "sh", release], { program: "/bin/sh", tool: "faketool", ...spec });
  await until(async () => existsSync(`${release}.pid`), { what: "the held task's tool" });
  const tool = readFileSync(`${release}.pid`, "utf8").trim();
  const hold = [
    'exec 3>"/proc/$1/fd/1" || exit 3',
    ': > "$2.held"',
    'i=0; while [ ! -e "$2" ] && [ $i -lt 3000 ] && kill -0 "$3" 2>/dev/null; do sleep 0.02; i=$((i+1)); done',
  ].join("\n");
  spawn("/bin/sh", ["-c", hold, "sh", tool, release, String(host.child.pid)], { detached: true, stdio: "ignore" }).unref();
  await until(async () => existsSync(`${release}.held`), { what: "the holder of the held task's output" });
  return id;
}

/**
 * A home whose PATH for the host holds only `tools` (small stand-ins that print a version), so
 * dependency_status answers the same on every machine. Returns the env to start the host with.
 */
export function toolsOnPath(home, tools) {
  const bin = join(home, "tools-bin");
  mkdirSync(bin, { recursive: true });
  for (const name of tools) writeFileSync(join(bin, name), "#!/bin/sh\necho 1.0\n", { mode: 0o755 });
  return { PATH: bin, PIPX_BIN_DIR: bin };
}

/**
 * Opens the task center at `url` and waits until it shows the engine's snapshot: every task
 * counted in "today" or in the history's badge.
 */
export async function openTaskCenter(page, url) {
  const snapshot = invokeReply(page, "tasks_snapshot");
  await page.goto(url);
  const reply = await snapshot;
  if (!reply.ok) throw new Error(`tasks_snapshot failed: ${reply.error}`);
  await page.waitForFunction((n) => {
    if (n === 0) return !!document.querySelector("[data-empty]");
    const number = (selector) => Number(document.querySelector(selector)?.textContent ?? 0);
    const today = ["active", "interrupted", "finished"].reduce((sum, name) => sum + number(`[data-counter="${name}"] [data-count]`), 0);
    return today + number("#tasks-history button[aria-expanded] > span:last-child") === n;
  }, reply.value.length);
  return reply.value;
}

/** The ids of the cards in a section, in their order, once its list has mounted. */
export async function cardIds(page, section) {
  const cards = page.locator(`${section} [data-task-id]`);
  await cards.first().waitFor({ state: "attached" });
  return cards.evaluateAll((els) => els.map((e) => e.dataset.taskId));
}
