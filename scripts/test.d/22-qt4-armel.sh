# The older panels' build: the library and its whole test suite against Qt
# Core 4.8 cross-built for armel (ARMv5TE, soft-float EABI), run through
# qemu-user on an ARMv5TE core (ARM926EJ-S) and on an ARMv6 one (ARM1136),
# with the cross toolchain's own C and C++ libraries.
if qt4_prefix armel; then
  armel_googletest
  armel_build=$ROOT/build/qt4-armel
  qemu_armel() { printf '%s;-cpu;%s;-L;/usr/arm-linux-gnueabi' "$(command -v qemu-arm)" "$1"; }

  log "Qt 4.8 armel build ($QT4)"
  cmake -S "$ROOT" -B "$armel_build" -DCMAKE_TOOLCHAIN_FILE="$ARMEL_TOOLCHAIN" \
    -DCMAKE_PREFIX_PATH="$ARMEL_GTEST" -DMAS_QT=4 -DQT4_PREFIX="$QT4" -DMAS_WERROR=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(qemu_armel arm926)" >/dev/null
  cmake --build "$armel_build" -j "$JOBS"

  log "Qt 4.8 armel library"
  check_armel_library "$armel_build/libmodbus_ascii_slave.so.1"

  for cpu in arm926 arm1136; do
    log "Qt 4.8 armel tests, under qemu-arm -cpu $cpu"
    # Only the tests' commands change: nothing is rebuilt.
    cmake -B "$armel_build" -DCMAKE_CROSSCOMPILING_EMULATOR="$(qemu_armel $cpu)" >/dev/null
    ctest --test-dir "$armel_build" --output-on-failure -j "$JOBS"
  done
  # Back to the toolchain file's core, for a rerun by hand.
  cmake -B "$armel_build" -UCMAKE_CROSSCOMPILING_EMULATOR >/dev/null
fi
