#!/usr/bin/env bash
# Sets up, builds and starts Tessary.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
if [ -x "$here/build/tessary" ]; then
  exec "$here/build/tessary" "$@"
fi
exec "$here/build/tessary-headless" --port 0 "$@"
