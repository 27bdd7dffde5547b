# The panels' own build: the library and its whole test suite against Qt Core
# 4.8 cross-built for armhf, the tests run through qemu-user.
if qt4_prefix armhf; then
  armhf_googletest

  log "Qt 4.8 armhf build ($QT4)"
  cmake -S "$ROOT" -B "$ROOT/build/qt4-armhf" -DCMAKE_TOOLCHAIN_FILE="$ARMHF_TOOLCHAIN" \
    -DCMAKE_PREFIX_PATH="$ARMHF_GTEST" -DMAS_QT=4 -DQT4_PREFIX="$QT4" -DMAS_WERROR=ON >/dev/null
  cmake --build "$ROOT/build/qt4-armhf" -j "$JOBS"

  log "Qt 4.8 armhf library"
  check_armhf_library "$ROOT/build/qt4-armhf/libmodbus_ascii_slave.so.1"

  log "Qt 4.8 armhf tests, under qemu-arm"
  ctest --test-dir "$ROOT/build/qt4-armhf" --output-on-failure -j "$JOBS"
fi
