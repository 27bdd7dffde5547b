# The native build and its whole test suite.
need_packages "${BASE_PACKAGES[@]}" libqt5serialport5-dev "${HOST_WEB_PACKAGES[@]}" \
  "${BROWSER_PACKAGES[@]}" "${WIRESHARK_PACKAGES[@]}" "${PYMODBUS_PACKAGES[@]}" \
  "${GATEWAY_PEER_PACKAGES[@]}" socat
log "native build"
cmake -S "$ROOT" -B "$ROOT/build/native" -DMAS_WERROR=ON >/dev/null
cmake --build "$ROOT/build/native" -j "$JOBS"
log "native tests"
ctest --test-dir "$ROOT/build/native" --output-on-failure -j "$JOBS"
# Tests pass in any order: every GoogleTest program once more, whole, its
# tests shuffled (a new seed each run; a failure prints it) and run three
# times (tests/CMakeLists.txt, mas_test_target).
log "native GoogleTest programs, shuffled and repeated"
ctest --test-dir "$ROOT/build/native" --output-on-failure -j "$JOBS" -C Shuffled -L shuffled
