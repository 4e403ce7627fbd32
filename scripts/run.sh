#!/usr/bin/env bash
# Builds the library and the media host program, makes the demo media folder
# on first use, and serves it on port 12345 as a DLNA media server.
#   scripts/run.sh                         serve ./demo-media on this machine's network
#   scripts/run.sh --interface eth0        serve and announce on eth0 only
#   scripts/run.sh --listen loopback       serve on 127.0.0.1 only
#   scripts/run.sh --listen all            serve on every network interface
#   scripts/run.sh --media ~/Videos        serve another folder
# Further flags: build-release/apps/mediahost/vrx_mediahost --help
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRX_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc)"
[ -d demo-media ] || bash apps/mediahost/make-demo-media.sh demo-media
exec build-release/apps/mediahost/vrx_mediahost "$@"
