#!/usr/bin/env bash
# Builds and runs the whole test suite:
#  0. the style check of the tracked sources (scripts/format-check.sh);
#  1. Debug build under AddressSanitizer + UndefinedBehaviorSanitizer, all tests;
#  2. ThreadSanitizer build of the threaded tests;
#  3. libFuzzer targets (clang), each run briefly on its seed corpus;
#  4. ARMv7 cross build (Release with assertions) and its unit tests under
#     qemu-arm (scripts/cross-armhf.sh);
#  5. ARMv8 (arm64-v8a) cross build and its unit tests under qemu-aarch64
#     (scripts/cross-arm.sh arm64).
# Both cross builds fail when a shipped library's LOAD segments are aligned
# below 16 KiB (scripts/check-page-size.sh).
# Set VRX_SKIP_TSAN=1, VRX_SKIP_FUZZ=1, VRX_SKIP_ARMHF=1 or VRX_SKIP_ARM64=1
# to leave a stage out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ "${VRX_SKIP_ARMHF:-0}" != 1 ]; then
  export VRX_WITH_ARMHF=1
fi
if [ "${VRX_SKIP_ARM64:-0}" != 1 ]; then
  export VRX_WITH_ARM64=1
fi
bash scripts/install-deps.sh

echo "== style check"
bash scripts/format-check.sh

jobs=$(nproc)
ctest_jobs=$(( jobs < 4 ? 4 : jobs ))

echo "== ASan/UBSan build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVRX_SANITIZE=address,undefined \
  -DVRX_BUILD_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest -j "$ctest_jobs" --output-on-failure --no-tests=error)
echo "== install and build an application against the installed package"
bash tests/install/check-install.sh build-asan "-fsanitize=address,undefined"

if [ "${VRX_SKIP_TSAN:-0}" != 1 ]; then
  echo "== ThreadSanitizer build of the threaded tests"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVRX_SANITIZE=thread \
    -DVRX_BUILD_TESTS=ON -DVRX_BUILD_APPS=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target vrx_threaded_tests
  (cd build-tsan && ctest -j "$ctest_jobs" -L threaded --output-on-failure --no-tests=ignore)
fi

if [ "${VRX_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz targets"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVRX_SANITIZE=address,undefined -DVRX_BUILD_FUZZERS=ON -DVRX_BUILD_TESTS=OFF \
    -DVRX_BUILD_APPS=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  for f in build-fuzz/fuzz/*Fuzz; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
    echo "-- $name"
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$f" -max_total_time="${VRX_FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=2048 "$work" \
      >"$work.log" 2>&1; then
      tail -n 60 "$work.log"
      echo "fuzzer $name failed" >&2
      exit 1
    fi
    tail -n 2 "$work.log"
    rm -rf "$work" "$work.log"
  done
fi
if [ "${VRX_SKIP_ARMHF:-0}" != 1 ]; then
  echo "== ARMv7 (armhf) cross build and unit tests under qemu-arm"
  VRX_SKIP_DEPS=1 bash scripts/cross-armhf.sh --test
fi
if [ "${VRX_SKIP_ARM64:-0}" != 1 ]; then
  echo "== ARMv8 (arm64) cross build and unit tests under qemu-aarch64"
  VRX_SKIP_DEPS=1 bash scripts/cross-arm.sh arm64 --test
fi
echo "== all tests passed"
