#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
cd "$here/build"
# Heavy tests (browsers, the window, Vitest) reserve their processors, so -j keeps the machine's
# load near its core count.
if ctest --output-on-failure -j"$(nproc)" --timeout 600; then
  exit 0
fi
# Only a browser or window test may run a second time, and each one that needed it is named.
failed="$(sed -n 's/^[0-9]*:\(.*\)$/\1/p' Testing/Temporary/LastTestsFailed.log)"
others="$(grep -v -E '^(ui_e2e_|window_e2e$|bench_task-center$|bench_window-output$|bench_window-render$)' <<<"$failed" || true)"
if [[ -n "$others" ]]; then
  echo "failed: $(tr '\n' ' ' <<<"$failed")" >&2
  exit 1
fi
echo "run again (browser or window tests): $(tr '\n' ' ' <<<"$failed")" >&2
ctest --output-on-failure --timeout 600 --rerun-failed
