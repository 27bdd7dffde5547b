# The panels' own build: the library and its whole test suite against Qt Core
# 4.8 cross-built for armhf, the tests run through qemu-user.
if qt4_prefix armhf; then
  log "Qt 4.8 armhf build ($QT4)"
  configure_qt4_armhf
  cmake --build "$ROOT/build/qt4-armhf" -j "$JOBS"

  log "Qt 4.8 armhf library"
  check_armhf_library "$ROOT/build/qt4-armhf/libmodbus_ascii_slave.so.1"

  log "Qt 4.8 armhf tests, under qemu-arm"
  ctest --test-dir "$ROOT/build/qt4-armhf" --output-on-failure -j "$JOBS"
fi
