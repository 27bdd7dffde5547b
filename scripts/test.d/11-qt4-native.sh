# The library and its whole test suite against Qt Core 4.8, the panels' Qt,
# natively (the host program needs Qt 5 and is not part of this build).
if qt4_prefix native; then
  need_packages "${BASE_PACKAGES[@]}"
  log "Qt 4.8 native build ($QT4)"
  cmake -S "$ROOT" -B "$ROOT/build/qt4-native" -DMAS_QT=4 -DQT4_PREFIX="$QT4" \
    -DMAS_WERROR=ON -DMAS_BUILD_FUZZ=ON >/dev/null
  cmake --build "$ROOT/build/qt4-native" -j "$JOBS"
  log "Qt 4.8 native tests"
  ctest --test-dir "$ROOT/build/qt4-native" --output-on-failure -j "$JOBS"
fi
