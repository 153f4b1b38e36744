#!/usr/bin/env bash
# Lays out every C and C++ source of the project with clang-format (the style is .clang-format)
# and the front end under ui/ with prettier (ui/.prettierrc.json).
# With --check it changes nothing and fails when a file is not laid out.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'src/*.c' 'src/*.h' 'tests/*.cpp' 'tests/*.hpp' \
  'bench/*.cpp' 'tools/*.cpp' 'tools/*.hpp')
prettier=ui/node_modules/.bin/prettier
if [[ ! -x "$prettier" ]]; then
  echo "format: $prettier is missing; run scripts/setup.sh" >&2
  exit 1
fi
if [[ "${1:-}" == "--check" ]]; then
  status=0
  clang-format --dry-run --Werror "${files[@]}" || status=1
  (cd ui && node_modules/.bin/prettier --check --log-level warn .) || status=1
  exit "$status"
else
  clang-format -i "${files[@]}"
  (cd ui && node_modules/.bin/prettier --write --log-level warn .)
fi
