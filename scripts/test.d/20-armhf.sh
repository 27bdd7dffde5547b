# The panels' target: the library and the whole test suite cross-built for
# 32-bit ARM (armhf), the tests run through qemu-user.
log "armhf build"
configure_armhf
cmake --build "$ROOT/build/armhf" -j "$JOBS"

log "armhf library"
check_armhf_library "$ROOT/build/armhf/libmodbus_ascii_slave.so.1"

log "armhf tests, under qemu-arm"
ctest --test-dir "$ROOT/build/armhf" --output-on-failure -j "$JOBS"
