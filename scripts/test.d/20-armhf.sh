# The panels' target: the library and the whole test suite cross-built for
# 32-bit ARM (armhf), the tests run through qemu-user.
armhf_googletest
need_packages qtbase5-dev:armhf

log "armhf build"
cmake -S "$ROOT" -B "$ROOT/build/armhf" -DCMAKE_TOOLCHAIN_FILE="$ARMHF_TOOLCHAIN" \
  -DCMAKE_PREFIX_PATH="$ARMHF_GTEST" -DMAS_WERROR=ON -DMAS_BUILD_HOST=OFF -DMAS_BUILD_TOOLS=OFF \
  >/dev/null
cmake --build "$ROOT/build/armhf" -j "$JOBS"

log "armhf library"
check_armhf_library "$ROOT/build/armhf/libmodbus_ascii_slave.so.1"

log "armhf tests, under qemu-arm"
ctest --test-dir "$ROOT/build/armhf" --output-on-failure -j "$JOBS"
