#!/usr/bin/env bash
# Builds the library and its host program, then runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc)"
exec build-release/apps/selfcheck/vrx_selfcheck "$@"
