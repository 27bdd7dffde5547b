# Shared by the benchmark scripts: the packages they need and their build
# folder, build/bench (or BENCH_DIR), configured with the benchmarks on and
# the tests off.
# shellcheck shell=bash
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

BENCH_DIR=${BENCH_DIR:-$ROOT/build/bench}

# Builds the named targets in BENCH_DIR.
bench_build() {
  need_packages "${BASE_PACKAGES[@]}" libbenchmark-dev libqt5serialport5-dev \
    "${HOST_WEB_PACKAGES[@]}"
  cmake -S "$ROOT" -B "$BENCH_DIR" -DMAS_BUILD_BENCH=ON -DMAS_BUILD_HOST=ON \
    -DMAS_BUILD_TESTS=OFF -DMAS_WERROR=ON >/dev/null
  cmake --build "$BENCH_DIR" -j "$JOBS" --target "$@" >/dev/null
}

bench_machine() {
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m)"
}
