import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { findViolations } from "./check-layers.mjs";

// One module per case: where it lives, what it says, and the violation expected (null: none).
const cases = [
  ["lib/a.ts", 'import { x } from "@/components/Button";', "in components, above lib"],
  ["lib/feature/a.ts", 'import { x } from "../../pages/music/commands";', "in pages, above lib"],
  ["i18n/index.ts", 'import type { T } from "@/lib/types";', "in lib, above i18n"],
  ["pages/media/a.tsx", 'export { routes } from "@/shell/navigation";', "in shell, above pages"],
  ["components/a.tsx", 'const m = await import("@/pages/tasks/TaskCard");', "in pages, above components"],
  ["pages/music/a.ts", 'import { b } from "@/pages/bilibili/loginStore";', "from another page's folder"],
  ["widgets/a.ts", 'import { b } from "@/lib/cn";', '"widgets" is not a layer'],
  ["lib/a.ts", 'import { uiText } from "@/i18n";', null],
  ["pages/music/a.ts", 'import { c } from "./commands";\nimport { d } from "@/lib/types";', null],
  ["pages/settings/a.ts", 'import info from "../../../package.json";', null],
  ["shell/a.tsx", 'import { MusicPage } from "@/pages/music/MusicPage";', null],
  ["main.tsx", 'import { AppRoot } from "@/shell/AppRoot";', null],
  ["lib/a.test.ts", 'import { visitRoute } from "@/shell/AppRoot";', null],
  ["test/helpers.ts", 'import { AppRoot } from "@/shell/AppRoot";', null],
  ["lib/a.ts", 'import { create } from "zustand";', null],
];

for (const [file, text, expected] of cases) {
  test(`${file}: ${text.split("\n")[0]}`, () => {
    const root = mkdtempSync(join(tmpdir(), "layers-"));
    try {
      mkdirSync(dirname(join(root, file)), { recursive: true });
      writeFileSync(join(root, file), text);
      const violations = findViolations(root);
      if (expected === null) assert.deepEqual(violations, []);
      else {
        assert.equal(violations.length, 1, violations.join("\n"));
        assert.ok(violations[0].includes(expected), violations[0]);
      }
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
}
