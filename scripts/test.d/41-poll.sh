# modbus-ascii-poll beyond the native suite (whose ctest runs its unit and
# end-to-end tests): cross-built for armhf and run under qemu-arm for one
# read and a conformance run against the native host program over TCP; and a
# bounded fuzz run of its reading of replies. The host program and the fuzz
# target come from the build folders of the native and hardening stages,
# configured here as those stages configure them: after those stages only
# the two targets are brought up to date, and the stage also runs alone.
need_architecture armhf
need_packages "${BASE_PACKAGES[@]}" libqt5serialport5-dev "${HOST_WEB_PACKAGES[@]}" clang \
  libclang-rt-14-dev llvm crossbuild-essential-armhf qemu-user qtbase5-dev:armhf \
  libqt5serialport5-dev:armhf "${PYMODBUS_PACKAGES[@]}" socat

log "armhf build of modbus-ascii-poll"
cmake -S "$ROOT" -B "$ROOT/build/armhf-poll" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/arm-linux-gnueabihf.cmake" \
  -DMAS_WERROR=ON -DMAS_BUILD_TESTS=OFF >/dev/null
cmake --build "$ROOT/build/armhf-poll" -j "$JOBS" --target modbus-ascii-poll
armhf_poll=$ROOT/build/armhf-poll/modbus-ascii-poll
arm-linux-gnueabihf-readelf -h "$armhf_poll" | grep -Eq 'Machine:[[:space:]]+ARM$' \
  || { echo "$armhf_poll: not built for ARM" >&2; exit 1; }

log "armhf modbus-ascii-poll under qemu-arm, reading from the native host program"
cmake -S "$ROOT" -B "$ROOT/build/native" -DMAS_WERROR=ON >/dev/null
cmake --build "$ROOT/build/native" -j "$JOBS" --target modbus-ascii-panel >/dev/null
/usr/bin/python3 "$ROOT/tools/poll/tests/e2e/test_poll.py" -v \
  --poll "$armhf_poll" --wrapper "qemu-arm -L /" --panel "$ROOT/build/native/modbus-ascii-panel" \
  HostTcp.test_reads_ten_registers
log "armhf modbus-ascii-poll under qemu-arm: a conformance run against the native host program"
/usr/bin/python3 "$ROOT/tools/poll/tests/e2e/test_conformance.py" -v \
  --poll "$armhf_poll" --wrapper "qemu-arm -L /" --panel "$ROOT/build/native/modbus-ascii-panel" \
  HostConformance.test_over_tcp_every_check_passes_and_the_values_are_restored

log "fuzzing modbus-ascii-poll's reading of replies for ${POLL_FUZZ_SECONDS:-20}s"
cmake -S "$ROOT" -B "$ROOT/build/asan" -DCMAKE_CXX_COMPILER=clang++ \
  -DMAS_SANITIZE=address,undefined -DMAS_BUILD_FUZZ=ON >/dev/null
cmake --build "$ROOT/build/asan" -j "$JOBS" --target poll_reply_fuzzer
poll_fuzz=$ROOT/build/poll-fuzz
mkdir -p "$poll_fuzz/corpus"
cp -n "$ROOT"/fuzz/poll_corpus/* "$poll_fuzz/corpus/" 2>/dev/null || true
if ! (cd "$poll_fuzz" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$ROOT/build/asan/fuzz/poll_reply_fuzzer" -max_len=2000 -timeout=20 \
  -max_total_time="${POLL_FUZZ_SECONDS:-20}" -print_final_stats=1 \
  -artifact_prefix="$poll_fuzz/" "$poll_fuzz/corpus" >"$poll_fuzz/fuzz.log" 2>&1); then
  cat "$poll_fuzz/fuzz.log"
  log "fuzzing found a fault: see above and $poll_fuzz/"
  exit 1
fi
grep -E '^#[0-9]+' "$poll_fuzz/fuzz.log" | tail -n 1
