# Cross-compiles for 32-bit ARMv7 Linux (hard-float) with Debian's
# g++-arm-linux-gnueabihf. Boost and GoogleTest come from Debian's armhf
# packages (multiarch), so their files live under the host's own /usr:
# /usr/include and /usr/lib/arm-linux-gnueabihf.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# Tests run under qemu-arm (Debian qemu-user) as the cross-compiling
# emulator, so ctest works as on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Libraries, headers and CMake packages: the cross toolchain's own tree,
# then the multiarch directories (CMAKE_LIBRARY_ARCHITECTURE keeps the
# search out of the host's x86_64-linux-gnu ones). Programs are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# GCC notes that the ABI of some std::vector arguments changed in GCC 7.1;
# every part of the program is built by this compiler, so it is noise.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# qemu-arm's library prefix (same as QEMU_LD_PREFIX): "/" takes the loader
# and libraries of the armhf packages from their multiarch paths, the same
# glibc the Boost and GoogleTest packages were built against.
set(VRX_ARMHF_SYSROOT / CACHE PATH "Prefix qemu-arm uses for the armhf loader and libraries")
find_program(VRX_QEMU_ARM qemu-arm)
if(VRX_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VRX_QEMU_ARM} -L ${VRX_ARMHF_SYSROOT})
endif()
