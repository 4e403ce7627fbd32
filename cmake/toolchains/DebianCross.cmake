# The part the cross toolchain files share: Debian's cross compiler for
# VRX_CROSS_TRIPLE, libraries from Debian's multiarch packages of the
# target, and qemu-user (VRX_CROSS_QEMU) as the cross-compiling emulator,
# so ctest runs the tests (and the programs they start) as on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${VRX_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${VRX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VRX_CROSS_TRIPLE}-g++)

# Libraries, headers and CMake packages: the cross toolchain's own tree,
# then the multiarch directories (CMAKE_LIBRARY_ARCHITECTURE keeps the
# search out of the host's x86_64-linux-gnu ones). Programs are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${VRX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# GCC notes that the ABI of some std::vector arguments changed in GCC 7.1;
# every part of the program is built by this compiler, so it is noise.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# qemu's library prefix (same as QEMU_LD_PREFIX): "/" takes the loader and
# libraries of the target's packages from their multiarch paths, the same
# glibc the Boost and GoogleTest packages were built against.
set(VRX_CROSS_SYSROOT / CACHE PATH "Prefix qemu uses for the target's loader and libraries")
find_program(VRX_CROSS_QEMU_PROGRAM ${VRX_CROSS_QEMU})
if(VRX_CROSS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VRX_CROSS_QEMU_PROGRAM} -L ${VRX_CROSS_SYSROOT})
endif()
