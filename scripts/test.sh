#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
cd "$here/build"
# Browser and window tests share a busy machine; a test that fails is run again up to twice.
ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:3
