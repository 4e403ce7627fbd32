#!/usr/bin/env bash
# Cross-builds the library, the host programs and the unit tests for 32-bit
# ARMv7 Linux (arm-linux-gnueabihf) into build-armhf/: Release with
# assertions kept, no sanitizers, warnings as errors. Test files labelled
# netns, slow or jvm are left out: they cannot run under qemu-arm.
#   scripts/cross-armhf.sh            configure and build
#   scripts/cross-armhf.sh --test     and run the unit tests under qemu-arm
# Installs what it needs first (scripts/install-deps.sh with VRX_WITH_ARMHF=1:
# cross compiler, qemu-user, armhf Boost and GoogleTest).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VRX_ARMHF_BUILD_DIR:-build-armhf}
jobs=${VRX_JOBS:-$(nproc)}
ctest_jobs=$(( jobs < 4 ? 4 : jobs ))
if [ "${VRX_SKIP_DEPS:-0}" != 1 ]; then
  VRX_WITH_ARMHF=1 bash scripts/install-deps.sh
fi

# -O2 without -DNDEBUG: asserts stay on. The warnings are those a 32-bit
# target makes matter: printf-style arguments against the 32-bit sizes of
# long and size_t, implicit narrowing of 64-bit offsets, casts to stricter
# alignment. (Format strings the library keeps in tables are not literals.)
warnings="-Werror -Wformat=2 -Wno-format-nonliteral -Wformat-signedness \
  -Wconversion -Wno-sign-conversion -Wcast-align=strict"
# pkg-config must find the armhf FFmpeg and SQLite, never the host's.
export PKG_CONFIG_LIBDIR=/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig
export PKG_CONFIG_PATH=
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DCMAKE_C_FLAGS_RELEASE=-O2 \
  -DCMAKE_CXX_FLAGS="-Wno-psabi ${VRX_ARMHF_CXXFLAGS-$warnings}" \
  -DVRX_BUILD_TESTS=ON -DVRX_BUILD_APPS=ON \
  -DVRX_TEST_EXCLUDE_LABELS="netns;slow;jvm" >/dev/null
cmake --build "$build" -j "$jobs" -- -k 0

if [ "${1:-}" = --test ]; then
  # The same labels again, so a test registered some other way cannot
  # slip into the emulated run.
  (cd "$build" && ctest -j "$ctest_jobs" -LE '^(netns|slow|jvm)$' \
    --output-on-failure --no-tests=error)
fi
