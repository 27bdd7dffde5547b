# Cross-compiling for 32-bit ARM Linux with the soft-float EABI (Debian's
# armel): ARMv5TE cores and up (ARM9, ARM11), with Debian's cross toolchain
# (crossbuild-essential-armel).
#
#   cmake -S . -B build/armel \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabi.cmake
#
# Debian's arm-linux-gnueabi-gcc already defaults to these; stated here so
# that a toolchain with other defaults builds the same code.
#
# Target programs run on the build machine through qemu-user, so CTest runs
# the cross-built tests unchanged.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(MAS_TARGET_TRIPLE arm-linux-gnueabi)
set(CMAKE_C_COMPILER ${MAS_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MAS_TARGET_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv5te -marm -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -marm -mfloat-abi=soft")

# Debian's layout, as for armhf: target libraries (where a multiarch armel
# package is installed) in /usr/lib/arm-linux-gnueabi, the cross toolchain's
# own target files (libc, libstdc++) in /usr/arm-linux-gnueabi. Libraries not
# from Debian, such as a Qt 4.8 prefix or GoogleTest cross-built for armel,
# are named to CMake by their own folders.
set(CMAKE_LIBRARY_ARCHITECTURE ${MAS_TARGET_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MAS_TARGET_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MAS_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# Runs target programs on the build machine, on an emulated ARM926EJ-S (ARMv5TE).
# The loader and the C and C++ libraries come from the cross toolchain's
# folder (libc6-armel-cross, libstdc++6-armel-cross): one glibc build, so no
# multiarch armel installation is needed. Another core, e.g. the ARMv6
# arm1136, by setting CMAKE_CROSSCOMPILING_EMULATOR at configure time.
find_program(MAS_QEMU_ARM qemu-arm)
if(MAS_QEMU_ARM AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MAS_QEMU_ARM} -cpu arm926 -L /usr/${MAS_TARGET_TRIPLE})
endif()
