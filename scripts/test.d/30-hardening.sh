# Hardening: the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (no recovery: the first finding fails), the
# concurrency tests with ThreadSanitizer, and every test under valgrind
# memcheck. The sanitized builds use clang, whose libFuzzer the next stage
# needs from the same build.
# llvm: llvm-symbolizer, for readable stacks in sanitizer reports.
# The sanitized build runs the web page's browser test as well.
need_packages "${BASE_PACKAGES[@]}" "${HOST_WEB_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}" \
  "${WIRESHARK_PACKAGES[@]}" clang libclang-rt-14-dev llvm valgrind

log "address and undefined-behaviour sanitizer build"
cmake -S "$ROOT" -B "$ROOT/build/asan" -DCMAKE_CXX_COMPILER=clang++ \
  -DMAS_SANITIZE=address,undefined -DMAS_BUILD_FUZZ=ON >/dev/null
cmake --build "$ROOT/build/asan" -j "$JOBS"
log "tests with address and undefined-behaviour sanitizers"
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$JOBS"

log "thread sanitizer build"
cmake -S "$ROOT" -B "$ROOT/build/tsan" -DCMAKE_CXX_COMPILER=clang++ \
  -DMAS_SANITIZE=thread >/dev/null
cmake --build "$ROOT/build/tsan" -j "$JOBS" --target \
  concurrency_test_linked concurrency_test_library locking_test_linked locking_test_library \
  modbus-ascii-panel host_dispatcher_test
log "concurrency tests with thread sanitizer"
# One at a time, as before JOBS reached ctest through CTEST_PARALLEL_LEVEL.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$ROOT/build/tsan" --output-on-failure -L concurrency -j 1

"$ROOT/scripts/valgrind"
