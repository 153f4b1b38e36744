// Fails when a module under src/ imports from a layer above its own, or when one page's folder
// imports another's. The imports are read from the sources themselves (static, re-exports and
// dynamic import()), through TypeScript's own pre-processor.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

/** Bottom up: a module imports only its own layer and the layers below it. */
export const layers = ["assets", "i18n", "lib", "components", "pages", "shell", "(root)"];

const sourcePattern = /\.(ts|tsx|js|jsx|mjs)$/;

/** Tests and their helpers stand above every layer. */
function isTestModule(rel) {
  return rel.startsWith(`test${sep}`) || /\.test\.[jt]sx?$/.test(rel);
}

/** The layer of a path relative to src/: its first folder, or "(root)" for a file at the top. */
function layerOf(rel) {
  const parts = rel.split(sep);
  return parts.length === 1 && !layers.includes(parts[0]) ? "(root)" : parts[0];
}

/** The page folder of a path under pages/, or null. */
function pageOf(rel) {
  const parts = rel.split(sep);
  return parts[0] === "pages" && parts.length > 2 ? parts[1] : null;
}

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(full);
    else if (sourcePattern.test(entry.name)) yield full;
  }
}

/** The path under src/ that a specifier names, or null for a package or a file outside src/. */
function target(srcDir, file, specifier) {
  let full;
  if (specifier.startsWith("@/")) full = resolve(srcDir, specifier.slice(2));
  else if (specifier.startsWith(".")) full = resolve(dirname(file), specifier);
  else return null;
  const rel = relative(srcDir, full);
  return rel.startsWith("..") ? null : rel;
}

/** Every import under srcDir that breaks the order, as "file: text". */
export function findViolations(srcDir) {
  const violations = [];
  for (const file of sources(srcDir)) {
    const rel = relative(srcDir, file);
    if (isTestModule(rel)) continue;
    const from = layerOf(rel);
    const fromRank = layers.indexOf(from);
    const { importedFiles } = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    for (const { fileName: specifier } of importedFiles) {
      const to = target(srcDir, file, specifier);
      if (to === null) continue;
      const toLayer = layerOf(to);
      const toRank = layers.indexOf(toLayer);
      if (fromRank < 0) {
        violations.push(`${rel}: "${from}" is not a layer (see layers in scripts/check-layers.mjs)`);
        break;
      }
      if (toRank > fromRank) {
        violations.push(`${rel}: imports "${specifier}", which is in ${toLayer}, above ${from}`);
      } else if (toRank < 0) {
        violations.push(`${rel}: imports "${specifier}", which is in no layer`);
      } else if (pageOf(rel) !== null && pageOf(to) !== null && pageOf(rel) !== pageOf(to)) {
        violations.push(`${rel}: imports "${specifier}", from another page's folder`);
      }
    }
  }
  return violations;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const srcDir = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src"));
  const violations = findViolations(srcDir);
  for (const line of violations) console.error(line);
  if (violations.length > 0) {
    console.error(`layers, bottom up: ${layers.join(" < ")}`);
    process.exit(1);
  }
}
