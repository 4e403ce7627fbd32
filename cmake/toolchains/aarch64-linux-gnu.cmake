# Cross-compiles for 64-bit ARMv8 Linux (arm64-v8a phones) with Debian's
# g++-aarch64-linux-gnu. Boost and GoogleTest come from Debian's arm64
# packages (multiarch), so their files live under the host's own /usr:
# /usr/include and /usr/lib/aarch64-linux-gnu.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# Tests run under qemu-aarch64 (Debian qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VRX_CROSS_TRIPLE aarch64-linux-gnu)
set(VRX_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
