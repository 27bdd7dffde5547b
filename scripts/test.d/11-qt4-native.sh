# The library and its whole test suite against Qt Core 4.8, the panels' Qt,
# natively (the host program needs Qt 5 and is not part of this build).
if qt4_prefix native; then
  log "Qt 4.8 native build ($QT4)"
  configure_qt4_native
  cmake --build "$ROOT/build/qt4-native" -j "$JOBS"
  log "Qt 4.8 native tests"
  ctest --test-dir "$ROOT/build/qt4-native" --output-on-failure -j "$JOBS"
fi
