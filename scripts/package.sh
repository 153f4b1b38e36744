#!/usr/bin/env bash
# Builds Tessary and makes its two packages in build/: the Debian package
# tessary_<version>_<arch>.deb and the per-user archive tessary-<version>-linux-<arch>.tar.gz.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/build.sh"
cd "$here/build"
cpack
ls -1 "$here"/build/tessary_*.deb "$here"/build/tessary-*.tar.gz
