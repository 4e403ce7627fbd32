#!/usr/bin/env bash
# Fails when a tracked C++ source differs from the checked-in .clang-format
# style. `bash scripts/format-check.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "formatting differs: run 'bash scripts/format-check.sh --fix'" >&2
  exit 1
fi
echo "formatting: ${#files[@]} files checked"
