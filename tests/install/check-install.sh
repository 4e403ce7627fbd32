#!/usr/bin/env bash
# Installs a configured build tree into a scratch prefix (not the one it was
# configured for) and builds an application against it, once with
# find_package and once with pkg-config, both relying on nothing but the
# prefix: the package must be relocatable. The consumer asks for C++14 and
# includes a C++17 header, so the exported target must carry its standard.
# Checks the shipped Java classes and shrinker rules too, when built.
# Usage: check-install.sh BUILD_DIR [extra compiler flags]
set -euo pipefail
build=$1
flags=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/opt/tessaryn
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$here" -B "$scratch/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$scratch/consumer-build" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$scratch/consumer-build/consumer"
pcdir=$(dirname "$(find "$prefix" -name tessaryn.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
got=$(cd "$pcdir" && realpath "$(pkg-config --variable=prefix tessaryn)")
if [ "$got" != "$(realpath "$prefix")" ]; then
  echo "tessaryn.pc resolves its prefix to $got, not $prefix" >&2
  exit 1
fi
# shellcheck disable=SC2046
c++ -std=c++17 $flags "$here/consumer.cpp" -o "$scratch/consumer-pc" \
  $(pkg-config --cflags --libs tessaryn)
LD_LIBRARY_PATH="$prefix/lib" "$scratch/consumer-pc"

jar=$prefix/share/tessaryn/tessaryn.jar
if [ -f "$jar" ]; then
  for c in DMSStreamingNativeAPI DMSItem PortID DmsStreaming; do
    python3 -m zipfile -l "$jar" | grep -q "com/zel/android/tessaryn/dms/$c.class" \
      || { echo "$jar lacks $c" >&2; exit 1; }
  done
  rules=$prefix/share/tessaryn/tessaryn-rules.pro
  [ -f "$rules" ] || { echo "no tessaryn-rules.pro" >&2; exit 1; }
  # Each member a keep rule names exists in the jar as written (javap prints
  # members in the rules' syntax), so a rule cannot keep a misspelt name.
  class=""
  while IFS= read -r line; do
    case "$line" in
      "-keep class "*) class=${line#-keep class }; class=${class% \{}
        members=$(javap -p -cp "$jar" "$class") ;;
      "}") class="" ;;
      "    native <methods>;") grep -q ' native ' <<<"$members" \
          || { echo "$class has no native method" >&2; exit 1; } ;;
      "    "*)
        member=${line#    }
        member=${member/<init>/$class}
        grep -qxF "  $member" <<<"$members" \
          || { echo "tessaryn-rules.pro keeps $class: $member, which the jar lacks" >&2; exit 1; } ;;
    esac
  done <"$rules"
  echo "jar and keep rules ok: $jar"
fi
