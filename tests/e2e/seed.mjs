// A home whose tasks.db holds the tasks a previous run left, written before the host starts.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { makeHome } from "./harness.mjs";

const SCHEMA = `CREATE TABLE tasks (id TEXT PRIMARY KEY, feature TEXT NOT NULL, pool TEXT NOT NULL, title TEXT NOT NULL,
status TEXT NOT NULL, created_at TEXT NOT NULL, started_at TEXT, finished_at TEXT, tool TEXT NOT NULL, tool_version TEXT,
argv_redacted TEXT NOT NULL, working_dir TEXT, output_paths TEXT NOT NULL, exit_code INTEGER, log_path TEXT, intent TEXT NOT NULL);
PRAGMA user_version = 1;`;

const sql = (v) => (v === null || v === undefined ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replaceAll("'", "''")}'`);

/** Writes tasks.db into a new home, as a previous run would have left it. */
export function seededHome(rows) {
  const home = makeHome();
  const dataDir = join(home, "data", "org.corvel.tessary");
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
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
        null,
        JSON.stringify(r.outputPaths ?? []),
        r.exitCode ?? null,
        null,
        JSON.stringify(r.intent ?? { type: "form", data: { url: "https://example.com/v" } }),
      ]
        .map(sql)
        .join(", ")});`,
  );
  execFileSync("sqlite3", [join(dataDir, "tasks.db")], { input: `${SCHEMA}\nBEGIN;\n${inserts.join("\n")}\nCOMMIT;\n` });
  return { home, db: join(dataDir, "tasks.db") };
}

