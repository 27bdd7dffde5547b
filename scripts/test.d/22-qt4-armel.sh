# The older panels' build: the library and its whole test suite against Qt
# Core 4.8 cross-built for armel (ARMv5TE, soft-float EABI), run through
# qemu-user on an ARMv5TE core (ARM926EJ-S) and on an ARMv6 one (ARM1136),
# with the cross toolchain's own C and C++ libraries.
if qt4_prefix armel; then
  armel_build=$ROOT/build/qt4-armel

  log "Qt 4.8 armel build ($QT4)"
  configure_qt4_armel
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
