# The native build and its whole test suite.
need_packages "${BASE_PACKAGES[@]}" libqt5serialport5-dev "${HOST_WEB_PACKAGES[@]}" \
  "${PYMODBUS_PACKAGES[@]}" socat
log "native build"
cmake -S "$ROOT" -B "$ROOT/build/native" -DMAS_WERROR=ON >/dev/null
cmake --build "$ROOT/build/native" -j "$JOBS"
log "native tests"
ctest --test-dir "$ROOT/build/native" --output-on-failure -j "$JOBS"
