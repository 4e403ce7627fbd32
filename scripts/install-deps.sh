#!/usr/bin/env bash
# Installs what building, testing, fuzzing and benchmarking need, from
# Debian's packages. Idempotent: installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  clang-format  # the style check (scripts/format-check.sh)
  curl iproute2 iputils-ping procps locales ffmpeg
  openjdk-17-jdk-headless
  android-liblog-dev  # the NDK logger interface, for the Android log backend's test
  # JNI headers for the host bridge, javac and java for its JVM tests
  default-jdk-headless
  nginx-light  # the HTTP server the streaming clients' tests download from
  # GUPnP's control point (Python bindings) and gssdp-discover, the real
  # clients of the discovery, control and eventing tests
  python3-gi gir1.2-gupnp-1.6 gupnp-tools
  libupnp-dev  # pupnp, the second UPnP stack of the control point test (tests/apps/pupnp)
  # libvlc and its UPnP discovery (in vlc-plugin-base), the media player of
  # the browse test (tests/apps/vlc_browse.py)
  python3-vlc vlc-plugin-base
  # the media host's media server: file metadata and its index
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libsqlite3-dev
)
if [ "${VRX_WITH_BENCH_TOOLS:-0}" = 1 ]; then
  packages+=(nginx-light wrk)
  # the reference of the discovery, control and media server benchmarks, and
  # a peer of the comparative one (benchmarks/compare.sh)
  packages+=(minidlna)
  # reads MiniDLNA's index for the paths of its items (benchmarks/compare.sh)
  packages+=(sqlite3)
fi
# A cross build (scripts/cross-arm.sh): the cross compiler, qemu-user to run
# its tests, and the target's libraries through Debian multiarch.
#   cross_packages DEBIAN_ARCH GNU_TRIPLE
cross_packages() {
  packages+=(
    "g++-$2" qemu-user
    "libboost-dev:$1" "libboost-system-dev:$1" "libboost-thread-dev:$1"
    "libboost-date-time-dev:$1"
    "libgtest-dev:$1"
    # the media server parts of the host program
    "libavformat-dev:$1" "libavcodec-dev:$1" "libavutil-dev:$1" "libswscale-dev:$1"
    "libsqlite3-dev:$1"
  )
}
foreign_archs=()
if [ "${VRX_WITH_ARMHF:-0}" = 1 ]; then  # ARMv7, armeabi-v7a
  cross_packages armhf arm-linux-gnueabihf
  foreign_archs+=(armhf)
fi
if [ "${VRX_WITH_ARM64:-0}" = 1 ]; then  # ARMv8, arm64-v8a
  cross_packages arm64 aarch64-linux-gnu
  foreign_archs+=(arm64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  # Servers installed for tests and benchmarks (nginx, minidlna) must not be
  # started by their packages: they would listen, and announce themselves by
  # multicast, on the machine's own network. Tests start them themselves.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    own_policy=1
  fi
  # The foreign packages need their architecture known before the index update.
  for arch in "${foreign_archs[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo dpkg --add-architecture "$arch"
    fi
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  [ "$own_policy" = 0 ] || $sudo rm -f "$policy"
fi

# A non-English locale, so the tests can prove HTTP dates ignore it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "could not generate de_DE.UTF-8" >&2
fi
