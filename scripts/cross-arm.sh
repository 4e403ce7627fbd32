#!/usr/bin/env bash
# Cross-builds the library, the host programs and the unit tests for a phone
# ABI into build-<abi>/: Release with assertions kept, no sanitizers,
# warnings as errors. Test files labelled netns, slow or jvm are left out:
# they cannot run under qemu-user.
#   scripts/cross-arm.sh armhf|arm64          configure and build
#   scripts/cross-arm.sh armhf|arm64 --test   and run the unit tests under qemu
# armhf is 32-bit ARMv7 (armeabi-v7a), arm64 is ARMv8 (arm64-v8a). Installs
# what it needs first (scripts/install-deps.sh with VRX_WITH_ARMHF=1 or
# VRX_WITH_ARM64=1: cross compiler, qemu-user, the ABI's Boost and
# GoogleTest). Every shipped shared library must allow 16 KiB pages
# (scripts/check-page-size.sh), and the library must export only its API
# (tests/install/check-exports.sh). VRX_<ABI>_BUILD_DIR and VRX_<ABI>_CXXFLAGS
# (ABI in capitals) replace the build folder and the warning flags.
set -euo pipefail
cd "$(dirname "$0")/.."
abi=${1:-}
case "$abi" in
  armhf) triple=arm-linux-gnueabihf ;;
  arm64) triple=aarch64-linux-gnu ;;
  *)
    echo "usage: $0 armhf|arm64 [--test]" >&2
    exit 2
    ;;
esac
shift
ABI=${abi^^}
build_var=VRX_${ABI}_BUILD_DIR
flags_var=VRX_${ABI}_CXXFLAGS
build=${!build_var:-build-$abi}
jobs=${VRX_JOBS:-$(nproc)}
ctest_jobs=$(( jobs < 4 ? 4 : jobs ))
if [ "${VRX_SKIP_DEPS:-0}" != 1 ]; then
  env "VRX_WITH_$ABI=1" bash scripts/install-deps.sh
fi

# -O2 without -DNDEBUG: asserts stay on. The warnings are those a phone
# target makes matter: printf-style arguments against the target's sizes of
# long and size_t, implicit narrowing (64-bit offsets on armhf, size_t to
# 32-bit on arm64), casts to stricter alignment. (Format strings the library
# keeps in tables are not literals.)
warnings="-Werror -Wformat=2 -Wno-format-nonliteral -Wformat-signedness \
  -Wconversion -Wno-sign-conversion -Wcast-align=strict"
# VRX_<ABI>_CXXFLAGS, even empty, replaces the warnings.
extra_flags=${!flags_var-$warnings}
# pkg-config must find the target's FFmpeg and SQLite, never the host's.
export PKG_CONFIG_LIBDIR=/usr/lib/$triple/pkgconfig:/usr/share/pkgconfig
export PKG_CONFIG_PATH=
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$triple.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DCMAKE_C_FLAGS_RELEASE=-O2 \
  -DCMAKE_CXX_FLAGS="-Wno-psabi $extra_flags" \
  -DVRX_BUILD_TESTS=ON -DVRX_BUILD_APPS=ON \
  -DVRX_TEST_EXCLUDE_LABELS="netns;slow;jvm" >/dev/null
cmake --build "$build" -j "$jobs" -- -k 0

# What an app would ship: the installed tree's shared libraries.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --prefix "$staging" >/dev/null
bash scripts/check-page-size.sh "$staging"
NM=$triple-nm bash tests/install/check-exports.sh "$(find "$staging" -name libvrxcore.so | head -n 1)"

if [ "${1:-}" = --test ]; then
  # The same labels again, so a test registered some other way cannot
  # slip into the emulated run.
  (cd "$build" && ctest -j "$ctest_jobs" -LE '^(netns|slow|jvm)$' \
    --output-on-failure --no-tests=error)
fi
