# Shared by the project's scripts: package set-up on a fresh Debian 12
# machine, and the build folders' names.
# shellcheck shell=bash
# The variables set here are for the scripts that source this file.
# shellcheck disable=SC2034

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# JOBS=N limits the parallelism of every build and test run (default: every
# processor); exported, with CMake's and CTest's own variables, so that the
# builds and ctest runs inside tests and Qt 4.8's build take it too.
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS=$JOBS: expected a number of jobs, from 1" >&2
  exit 2
fi
export JOBS CMAKE_BUILD_PARALLEL_LEVEL=$JOBS CTEST_PARALLEL_LEVEL=$JOBS
# What lintian reports of the packages that the project accepts: see
# packaging/README.md for each.
LINTIAN_ACCEPTED=initial-upload-closes-no-bugs,maintscript-calls-ldconfig,malformed-contact
LINTIAN_ACCEPTED+=,bogus-mail-host-in-debian-changelog

# The project's version, as CMake's project() states it (the packages' and
# the SDK tarball's file names carry it).
MAS_VERSION=$(sed -n 's/^project(modbus_ascii_slave VERSION \([0-9][0-9.]*\).*/\1/p' \
  "$ROOT/CMakeLists.txt")
_apt_updated=0

log() { printf '\n==> %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that are not installed yet.
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  if [ "$_apt_updated" -eq 0 ]; then
    as_root apt-get update -qq -o DPkg::Lock::Timeout=600
    _apt_updated=1
  fi
  # The lock timeout lets two scripts that install at once wait for each other.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
}

need_architecture() {
  if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
    as_root dpkg --add-architecture "$1"
    _apt_updated=0
  fi
}

# pymodbus, the independent master of the end-to-end tests. Debian's package
# only recommends serial_asyncio, which its serial client imports.
PYMODBUS_PACKAGES=(python3-pymodbus python3-serial-asyncio)
# The gateway's other masters in its end-to-end tests: Debian's mbpoll and a
# test client on libmodbus.
GATEWAY_PEER_PACKAGES=(mbpoll libmodbus-dev)

# The host program's web page (--http) is served by Debian's cpp-httplib.
# Its tests drive the page in a headless chromium through selenium.
HOST_WEB_PACKAGES=(libcpp-httplib-dev)
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium fonts-dejavu-core)
# The captures (--capture) are read in the tests by tshark with our dissector.
WIRESHARK_PACKAGES=(tshark)

# What every build of the project needs (python3-pyelftools: modbus-ascii-slave-check
# and its test in the native suite).
BASE_PACKAGES=(build-essential cmake pkg-config qtbase5-dev libgtest-dev libgmock-dev googletest
  python3-pyelftools)

# The ARM toolchain files, and GoogleTest cross-built for each from Debian's
# sources (googletest) into build/<arch>-googletest once: ARMHF_GTEST and
# ARMEL_GTEST are their install prefixes. armel needs no multiarch
# installation: its tests run with the cross toolchain's own libraries.
ARMHF_TOOLCHAIN=$ROOT/cmake/toolchains/arm-linux-gnueabihf.cmake
ARMHF_GTEST=$ROOT/build/armhf-googletest/install
ARMEL_TOOLCHAIN=$ROOT/cmake/toolchains/arm-linux-gnueabi.cmake
ARMEL_GTEST=$ROOT/build/armel-googletest/install
armhf_googletest() {
  need_architecture armhf
  need_packages cmake crossbuild-essential-armhf qemu-user googletest
  cross_googletest armhf "$ARMHF_TOOLCHAIN" "$ARMHF_GTEST"
}
armel_googletest() {
  need_packages cmake crossbuild-essential-armel qemu-user googletest
  cross_googletest armel "$ARMEL_TOOLCHAIN" "$ARMEL_GTEST"
}
# cross_googletest ARCH TOOLCHAIN PREFIX
cross_googletest() {
  local arch=$1 toolchain=$2 prefix=$3
  [ -f "$prefix/.complete" ] && return 0
  log "$arch GoogleTest, from /usr/src/googletest"
  local build=$ROOT/build/$arch-googletest
  cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$build" -j "$JOBS" >/dev/null
  cmake --install "$build" >/dev/null
  touch "$prefix/.complete"
}

# Checks what a panel's loader asks of an ARM build of the library: a 32-bit
# ARM ELF file with our SONAME, for the panel's float ABI and CPU. armhf:
# hard-float, ARMv7 (Qt 4 inlines its ARMv7 atomics into the driver). armel:
# the soft-float EABI and ARMv5TE, floating-point arguments in core
# registers (no Tag_ABI_VFP_args), so that ARM9 and ARM11 panels run it.
check_arm_library() {
  local lib=$1 arch=$2 elf triple=arm-linux-gnueabihf
  [ "$arch" = armel ] && triple=arm-linux-gnueabi
  elf=$("$triple-readelf" -h -d -A "$lib")
  grep -Eq 'Class:[[:space:]]+ELF32$' <<<"$elf" \
    || { echo "$lib: not a 32-bit ELF file" >&2; return 1; }
  grep -Eq 'Machine:[[:space:]]+ARM$' <<<"$elf" \
    || { echo "$lib: not built for ARM" >&2; return 1; }
  grep -Fq 'Library soname: [libmodbus_ascii_slave.so.1]' <<<"$elf" \
    || { echo "$lib: SONAME is not libmodbus_ascii_slave.so.1" >&2; return 1; }
  case $arch in
    armhf)
      grep -Eq 'Flags:.*Version5 EABI, hard-float ABI' <<<"$elf" \
        || { echo "$lib: not built for the hard-float EABI" >&2; return 1; }
      grep -Eq 'Tag_CPU_arch: v7$' <<<"$elf" \
        || { echo "$lib: not built for ARMv7" >&2; return 1; }
      echo "$lib: ELF 32-bit ARM, ARMv7, hard-float, SONAME libmodbus_ascii_slave.so.1" ;;
    armel)
      grep -Eq 'Flags:.*Version5 EABI, soft-float ABI' <<<"$elf" \
        || { echo "$lib: not built for the soft-float EABI" >&2; return 1; }
      grep -Eq 'Tag_CPU_arch: v5TE$' <<<"$elf" \
        || { echo "$lib: not built for ARMv5TE" >&2; return 1; }
      ! grep -Fq 'Tag_ABI_VFP_args' <<<"$elf" \
        || { echo "$lib: passes floating-point arguments in VFP registers" >&2; return 1; }
      echo "$lib: ELF 32-bit ARM, ARMv5TE, soft-float EABI, SONAME libmodbus_ascii_slave.so.1" ;;
    *) echo "check_arm_library: no such ARM target: $arch" >&2; return 2 ;;
  esac
}
check_armhf_library() { check_arm_library "$1" armhf; }
check_armel_library() { check_arm_library "$1" armel; }

# Qt 4.8 for the library's Qt 4 stages: sets QT4 to the prefix for TARGET
# (native, armhf or armel), built once per machine by scripts/qt4-prefix
# unless QT4_PREFIX / QT4_ARMHF_PREFIX / QT4_ARMEL_PREFIX name one. Without a prefix or the source
# bundle the stage is skipped (returns 1) with one line, except under CI=true,
# where the Qt 4 stages are required.
QT4_BUNDLE=${QT4_BUNDLE:-$ROOT/../shared/qt4}
#
# With QT4_CONFIGURE_EXTRA set (more options for Qt's configure, such as
# -qtnamespace), the Qt is always built from the bundle: a named prefix is a
# stock one.
qt4_prefix() {
  local target=$1 given=QT4_PREFIX have=
  [ "$target" = armhf ] && given=QT4_ARMHF_PREFIX
  [ "$target" = armel ] && given=QT4_ARMEL_PREFIX
  [ -z "${QT4_CONFIGURE_EXTRA:-}" ] && have=${!given:-}
  if [ -z "$have" ] && [ ! -x "$QT4_BUNDLE/build-qtcore4.sh" ] && [ "${CI:-}" != true ]; then
    if [ -n "${QT4_CONFIGURE_EXTRA:-}" ]; then
      log "skipped: the Qt 4.8 $target stage with $QT4_CONFIGURE_EXTRA (put the Qt 4.8.7 bundle at $QT4_BUNDLE)"
    else
      log "skipped: the Qt 4.8 $target stage (set $given to a Qt 4.8 prefix, or put the Qt 4.8.7 bundle at $QT4_BUNDLE)"
    fi
    return 1
  fi
  # Called as a condition, so errexit does not hold in here.
  QT4=$(QT4_BUNDLE=$QT4_BUNDLE "$ROOT/scripts/qt4-prefix" "$target") || {
    echo "scripts/test: no Qt 4.8 for $target (see above)" >&2
    exit 1
  }
}

# The build folders of the library's Qt 4.8 and ARM stages, configured as
# those stages configure them (QT4: the Qt 4.8 for the build's target), so
# that a later stage that checks their libraries (23-panel-check.sh) makes
# them itself when it runs alone.
configure_qt4_native() {
  need_packages "${BASE_PACKAGES[@]}"
  cmake -S "$ROOT" -B "$ROOT/build/qt4-native" -DMAS_QT=4 -DQT4_PREFIX="$QT4" \
    -DMAS_WERROR=ON -DMAS_BUILD_FUZZ=ON >/dev/null
}
# No -DQT_NAMESPACE: the build reads it from the Qt.
configure_qt4_namespace() {
  need_packages "${BASE_PACKAGES[@]}"
  cmake -S "$ROOT" -B "$ROOT/build/qt4-namespace" -DMAS_QT=4 -DQT4_PREFIX="$QT4" -DMAS_WERROR=ON \
    -DMAS_BUILD_HOST=OFF -DMAS_BUILD_TOOLS=OFF >/dev/null
}
configure_armhf() {
  armhf_googletest
  need_packages qtbase5-dev:armhf
  cmake -S "$ROOT" -B "$ROOT/build/armhf" -DCMAKE_TOOLCHAIN_FILE="$ARMHF_TOOLCHAIN" \
    -DCMAKE_PREFIX_PATH="$ARMHF_GTEST" -DMAS_WERROR=ON -DMAS_BUILD_HOST=OFF -DMAS_BUILD_TOOLS=OFF \
    >/dev/null
}
configure_qt4_armhf() {
  armhf_googletest
  cmake -S "$ROOT" -B "$ROOT/build/qt4-armhf" -DCMAKE_TOOLCHAIN_FILE="$ARMHF_TOOLCHAIN" \
    -DCMAKE_PREFIX_PATH="$ARMHF_GTEST" -DMAS_QT=4 -DQT4_PREFIX="$QT4" -DMAS_WERROR=ON >/dev/null
}
# qemu_armel CPU: the emulator that runs the armel build's tests on CPU.
qemu_armel() { printf '%s;-cpu;%s;-L;/usr/arm-linux-gnueabi' "$(command -v qemu-arm)" "$1"; }
configure_qt4_armel() {
  armel_googletest
  cmake -S "$ROOT" -B "$ROOT/build/qt4-armel" -DCMAKE_TOOLCHAIN_FILE="$ARMEL_TOOLCHAIN" \
    -DCMAKE_PREFIX_PATH="$ARMEL_GTEST" -DMAS_QT=4 -DQT4_PREFIX="$QT4" -DMAS_WERROR=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(qemu_armel arm926)" >/dev/null
}
