# Cross-compiling for 32-bit ARM Linux (hard-float), the panels' target, with
# Debian's cross toolchain (crossbuild-essential-armhf) and its multiarch
# armhf libraries (qtbase5-dev:armhf puts Qt 5 into /usr/lib/arm-linux-gnueabihf).
#
#   cmake -S . -B build/armhf \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
#
# Target programs run on the build machine through qemu-user, so CTest runs
# the cross-built tests unchanged.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(MAS_TARGET_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${MAS_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MAS_TARGET_TRIPLE}-g++)

# Debian multiarch: target libraries and their CMake package files live in
# /usr/lib/arm-linux-gnueabihf, target-only runtime files of the cross
# toolchain in /usr/arm-linux-gnueabihf. The library architecture makes
# find_package and find_library look in the target's folder and never in the
# build machine's /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${MAS_TARGET_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MAS_TARGET_TRIPLE} /)
# Tools (moc, rcc, python) are the build machine's; libraries, headers and
# packages the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config, where a package needs it, answers for the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MAS_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# Runs target programs (tests, try_run) on the build machine. The target's
# runtime is the multiarch one that qtbase5-dev:armhf brings (libc6:armhf,
# libstdc++6:armhf, Qt), so the emulated loader looks at the build machine's
# own root: "-L /" keeps qemu from redirecting paths, whatever its built-in
# prefix. Not -L /usr/arm-linux-gnueabihf: there the emulator would take the
# cross toolchain's ld-linux-armhf.so.3, while libc.so.6 still comes from
# libc6:armhf, a loader and a C library of two different glibc builds.
find_program(MAS_QEMU_ARM qemu-arm)
if(MAS_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MAS_QEMU_ARM} -L /)
endif()
