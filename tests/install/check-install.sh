#!/usr/bin/env bash
# Installs a configured build tree into a scratch prefix and builds an
# application against it, once with find_package and once with pkg-config.
# Usage: check-install.sh BUILD_DIR [extra compiler flags]
set -euo pipefail
build=$1
flags=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$here" -B "$prefix/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$prefix/consumer-build" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$prefix/consumer-build/consumer"
pcdir=$(dirname "$(find "$prefix" -name tessaryn.pc | head -n 1)")
# shellcheck disable=SC2046
c++ -std=c++17 $flags "$here/consumer.cpp" -o "$prefix/consumer-pc" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --define-variable=prefix="$prefix" --cflags --libs tessaryn)
LD_LIBRARY_PATH="$prefix/lib" "$prefix/consumer-pc"
