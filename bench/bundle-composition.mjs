// What fills the front end's one script: builds it with a source map into a scratch folder and
// counts the script's bytes by the package (or the folder of ui/src) each byte came from.
//   node bench/bundle-composition.mjs [--top N] [--dist folder-with-a-built-map]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "../ui");
const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const TOP = Number(option("top", 25));

let dist = option("dist", null);
let scratch = null;
if (!dist) {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "tessary-bundle-"));
  dist = scratch;
  execFileSync("npx", ["vite", "build", "--sourcemap", "--outDir", dist, "--emptyOutDir", "--logLevel", "error"], {
    cwd: ui,
    stdio: ["ignore", "ignore", "inherit"],
  });
}
try {
  const assets = path.join(dist, "assets");
  const scripts = fs.readdirSync(assets).filter((f) => f.endsWith(".js"));
  if (scripts.length !== 1) throw new Error(`expected one script in ${assets}, found ${scripts.length}`);
  const code = fs.readFileSync(path.join(assets, scripts[0]), "utf8");
  const map = JSON.parse(fs.readFileSync(path.join(assets, `${scripts[0]}.map`), "utf8"));

  // Base64 VLQ, as source maps write it.
  const digits = Object.fromEntries([..."ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"].map((c, i) => [c, i]));
  const decode = (segment) => {
    const out = [];
    let value = 0;
    let shift = 0;
    for (const c of segment) {
      const d = digits[c];
      value += (d & 31) << shift;
      if (d & 32) shift += 5;
      else {
        out.push(value & 1 ? -(value >>> 1) : value >>> 1);
        value = 0;
        shift = 0;
      }
    }
    return out;
  };

  // Each mapped stretch of a generated line counts for the source it maps to, up to the next one.
  const lines = code.split("\n");
  const bytes = new Map();
  let source = 0;
  let unmapped = 0;
  map.mappings.split(";").forEach((line, row) => {
    const text = lines[row] ?? "";
    let column = 0;
    let from = 0;
    let owner = -1;
    const count = (to) => {
      const n = Buffer.byteLength(text.slice(from, to));
      if (owner < 0) unmapped += n;
      else bytes.set(owner, (bytes.get(owner) ?? 0) + n);
    };
    for (const segment of line ? line.split(",") : []) {
      const [dc, ds] = decode(segment);
      column += dc;
      count(column);
      from = column;
      if (ds !== undefined) {
        source += ds;
        owner = source;
      } else owner = -1;
    }
    count(text.length);
  });

  // A package under node_modules, else the folder of ui/src the file is in (two levels at most).
  const groupOf = (file) => {
    const f = file.replaceAll("\\", "/");
    const m = /node_modules\/((?:@[^/]+\/)?[^/]+)/.exec(f);
    if (m) return m[1];
    const s = /(?:^|\/)src\/(.*)$/.exec(f);
    if (s) {
      const folders = s[1].split("/").slice(0, -1);
      return ["ui/src", ...folders.slice(0, 2)].join("/");
    }
    return f;
  };
  const groups = new Map();
  for (const [i, n] of bytes) {
    const g = groupOf(map.sources[i]);
    groups.set(g, (groups.get(g) ?? 0) + n);
  }
  const total = Buffer.byteLength(code);
  const rows = [...groups].sort((a, b) => b[1] - a[1]);
  const kb = (n) => Math.round(n / 100) / 10;
  console.log(
    JSON.stringify(
      {
        script: scripts[0],
        totalKB: kb(total),
        gzipKB: kb(gzipSync(code).length),
        unmappedKB: kb(unmapped),
        byOriginKB: Object.fromEntries(rows.slice(0, TOP).map(([g, n]) => [g, kb(n)])),
        restKB: kb(rows.slice(TOP).reduce((a, [, n]) => a + n, 0)),
      },
      null,
      2,
    ),
  );
} finally {
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
}
