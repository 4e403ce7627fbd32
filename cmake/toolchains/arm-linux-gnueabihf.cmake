# Cross-compiles for 32-bit ARMv7 Linux (hard-float, armeabi-v7a phones) with
# Debian's g++-arm-linux-gnueabihf. Boost and GoogleTest come from Debian's
# armhf packages (multiarch), so their files live under the host's own
# /usr: /usr/include and /usr/lib/arm-linux-gnueabihf.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# Tests run under qemu-arm (Debian qemu-user).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VRX_CROSS_TRIPLE arm-linux-gnueabihf)
set(VRX_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
