# Shared by the benchmark scripts: the packages they need and their build
# folder, build/bench (or BENCH_DIR), configured with the benchmarks on and
# the tests off. BENCH_QT=4 builds the library and the benchmark against Qt
# Core 4.8 instead (scripts/qt4-prefix), in build/bench-qt4; the host program
# is not part of that build.
# shellcheck shell=bash
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

BENCH_QT=${BENCH_QT:-5}
case $BENCH_QT in
  5) BENCH_DIR=${BENCH_DIR:-$ROOT/build/bench} ;;
  4) BENCH_DIR=${BENCH_DIR:-$ROOT/build/bench-qt4} ;;
  *) echo "BENCH_QT is $BENCH_QT: use 4 or 5" >&2; exit 2 ;;
esac

# Builds the named targets in BENCH_DIR.
bench_build() {
  need_packages "${BASE_PACKAGES[@]}" libbenchmark-dev libqt5serialport5-dev \
    "${HOST_WEB_PACKAGES[@]}"
  local qt=(-DMAS_QT=5 -DMAS_BUILD_HOST=ON)
  if [ "$BENCH_QT" = 4 ]; then
    qt=(-DMAS_QT=4 -DQT4_PREFIX="$("$ROOT/scripts/qt4-prefix" native)")
  fi
  cmake -S "$ROOT" -B "$BENCH_DIR" -DMAS_BUILD_BENCH=ON "${qt[@]}" \
    -DMAS_BUILD_TESTS=OFF -DMAS_WERROR=ON >/dev/null
  cmake --build "$BENCH_DIR" -j "$JOBS" --target "$@" >/dev/null
}

bench_machine() {
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), Qt $BENCH_QT"
}
