#!/usr/bin/env bash
# Installs the repository's git hooks (scripts/git-hooks) into this checkout; scripts/setup.sh
# runs it. A hook of the user's own by the same name is kept. Nothing to do outside a checkout.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
command -v git >/dev/null 2>&1 || exit 0
dir="$(git -C "$here" rev-parse --git-path hooks 2>/dev/null)" || exit 0
[[ "$dir" == /* ]] || dir="$here/$dir"
mkdir -p "$dir"
for hook in "$here"/scripts/git-hooks/*; do
  target="$dir/$(basename "$hook")"
  if [[ -e "$target" ]] && ! grep -q "scripts/setup.sh installs this hook" "$target"; then
    echo "setup: keeping your own $(basename "$hook") hook ($target)"
    continue
  fi
  if ! cmp -s "$hook" "$target"; then
    cp "$hook" "$target"
    chmod +x "$target"
  fi
done
