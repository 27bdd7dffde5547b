# The Debian packages for amd64 and armhf, built with CPack the way a Debian
# build does it (dpkg-buildflags, /usr prefix), checked with lintian and
# unpacked into scratch roots; the installed programs then serve a master from
# their installed paths, the armhf one under qemu-arm. The service unit passes
# systemd-analyze.
need_architecture armhf
# man-db: systemd-analyze verify looks up the unit's manual page with man.
# python3-pyelftools: modbus-ascii-slave-check, run from the packages.
need_packages "${BASE_PACKAGES[@]}" libqt5serialport5-dev dpkg-dev lintian systemd help2man \
  python3-pyelftools man-db "${PYMODBUS_PACKAGES[@]}" crossbuild-essential-armhf qemu-user \
  qtbase5-dev:armhf libqt5serialport5-dev:armhf \
  "${HOST_WEB_PACKAGES[@]}" libcpp-httplib-dev:armhf

# package_build ARCH DIR [CMAKE_ARG...]: configures, builds and packages into DIR.
package_build() {
  local arch=$1 dir=$2
  shift 2
  log "$arch packages"
  rm -f "$dir"/*.deb
  (
    export DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
      cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
        -DMAS_PACKAGES=ON -DMAS_BUILD_TESTS=OFF -DMAS_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
    cd "$dir" && cpack
  )
}

# unpack_packages ROOTDIR DEB...: a scratch root with the packages' files in
# place, as dpkg installs them (maintainer scripts, that is ldconfig, aside).
unpack_packages() {
  local root=$1 deb
  shift
  rm -rf "$root"
  for deb in "$@"; do
    dpkg-deb --extract "$deb" "$root"
  done
}

# check_contents DIR ARCH MULTIARCH ROOTDIR [PACKAGE...]: the files each
# package (default: every one) must hold, in place in ROOTDIR; the settings
# files conffiles; no program in -dev (the check has a package of its own).
check_contents() {
  local dir=$1 arch=$2 multiarch=$3 root=$4 pkg path deb listing
  shift 4
  local -A expected=(
    [libmodbus-ascii-slave1]="/usr/lib/$multiarch/libmodbus_ascii_slave.so.1 /usr/share/doc/libmodbus-ascii-slave1/copyright /usr/share/doc/libmodbus-ascii-slave1/changelog.Debian.gz"
    [libmodbus-ascii-slave-dev]="/usr/include/modbus_ascii_slave/intf.h /usr/lib/$multiarch/libmodbus_ascii_slave.so /usr/lib/$multiarch/cmake/ModbusAsciiSlave/ModbusAsciiSlaveConfig.cmake /usr/lib/$multiarch/cmake/ModbusAsciiSlave/ModbusAsciiSlaveConfigVersion.cmake /usr/lib/$multiarch/pkgconfig/modbus-ascii-slave.pc"
    [modbus-ascii-slave-check]="/usr/bin/modbus-ascii-slave-check /usr/share/man/man1/modbus-ascii-slave-check.1.gz /usr/share/doc/modbus-ascii-slave-check/copyright /usr/share/doc/modbus-ascii-slave-check/changelog.Debian.gz"
    [modbus-ascii-panel]="/usr/bin/modbus-ascii-panel /lib/systemd/system/modbus-ascii-panel.service /etc/modbus-ascii-panel/modbus-ascii-panel.conf /usr/share/man/man1/modbus-ascii-panel.1.gz /usr/share/doc/modbus-ascii-panel/copyright"
    [modbus-ascii-poll]="/usr/bin/modbus-ascii-poll /usr/share/man/man1/modbus-ascii-poll.1.gz /usr/share/doc/modbus-ascii-poll/copyright /usr/share/doc/modbus-ascii-poll/changelog.Debian.gz /usr/lib/$multiarch/wireshark/plugins/modbus_ascii.lua"
    [modbus-ascii-gateway]="/usr/bin/modbus-ascii-gateway /lib/systemd/system/modbus-ascii-gateway.service /etc/modbus-ascii-gateway/modbus-ascii-gateway.conf /usr/share/man/man1/modbus-ascii-gateway.1.gz /usr/share/doc/modbus-ascii-gateway/copyright"
  )
  local packages=("$@")
  [ $# -gt 0 ] || packages=("${!expected[@]}")
  for pkg in "${packages[@]}"; do
    deb=$dir/${pkg}_${MAS_VERSION}-1_$arch.deb
    listing=$(dpkg-deb --contents "$deb" | awk '{print $6}')
    for path in ${expected[$pkg]}; do
      grep -qx ".$path" <<<"$listing" || { echo "$deb does not install $path" >&2; return 1; }
      [ -e "$root$path" ] || { echo "$root$path is missing after unpacking" >&2; return 1; }
    done
    if [ "$pkg" = libmodbus-ascii-slave-dev ] && grep -E '^\./usr/(s?bin|share/man)/' <<<"$listing"; then
      echo "$deb: a program or manual page in the development package (above)" >&2
      return 1
    fi
  done
  if [ -f "$dir/modbus-ascii-panel_${MAS_VERSION}-1_$arch.deb" ]; then
    dpkg-deb --ctrl-tarfile "$dir/modbus-ascii-panel_${MAS_VERSION}-1_$arch.deb" | tar -xO ./conffiles \
      | grep -qx /etc/modbus-ascii-panel/modbus-ascii-panel.conf \
      || { echo "the settings file is not a conffile" >&2; return 1; }
  fi
  if [ -f "$dir/modbus-ascii-gateway_${MAS_VERSION}-1_$arch.deb" ]; then
    dpkg-deb --ctrl-tarfile "$dir/modbus-ascii-gateway_${MAS_VERSION}-1_$arch.deb" | tar -xO ./conffiles \
      | grep -qx /etc/modbus-ascii-gateway/modbus-ascii-gateway.conf \
      || { echo "the gateway's settings file is not a conffile" >&2; return 1; }
  fi
  echo "$root: every package's files in place"
}

# check_depends DEB PATTERN...: the package's Depends field names each pattern.
check_depends() {
  local deb=$1 depends pattern
  shift
  depends=$(dpkg-deb --field "$deb" Depends)
  for pattern in "$@"; do
    grep -Eq "(^|, )$pattern( |,|$)" <<<"$depends" \
      || { echo "$deb: Depends lacks $pattern: $depends" >&2; return 1; }
  done
}

# check_field DEB FIELD VALUE: the package's control field is VALUE exactly.
check_field() {
  local value
  value=$(dpkg-deb --field "$1" "$2")
  [ "$value" = "$3" ] || { echo "$1: $2 is \"$value\", not \"$3\"" >&2; return 1; }
}

# check_package_check DIR ARCH: the check's own package asks for Python and
# pyelftools (and the C++ runtime's demangler), no Qt; -dev recommends it.
check_package_check() {
  local dir=$1 arch=$2
  check_field "$dir/modbus-ascii-slave-check_${MAS_VERSION}-1_$arch.deb" Depends \
    "python3, python3-pyelftools, libstdc++6"
  check_field "$dir/libmodbus-ascii-slave-dev_${MAS_VERSION}-1_$arch.deb" Recommends \
    modbus-ascii-slave-check
  ! dpkg-deb --field "$dir/libmodbus-ascii-slave-dev_${MAS_VERSION}-1_$arch.deb" Depends \
    | grep -Eq 'python3' \
    || { echo "libmodbus-ascii-slave-dev ($arch) still depends on the check's Python" >&2; return 1; }
  echo "modbus-ascii-slave-check ($arch): Depends: python3, python3-pyelftools, libstdc++6;" \
    "recommended by libmodbus-ascii-slave-dev"
}

amd64_dir=$ROOT/build/deb-amd64
armhf_dir=$ROOT/build/deb-armhf
package_build amd64 "$amd64_dir"
package_build armhf "$armhf_dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/arm-linux-gnueabihf.cmake"

for arch in amd64 armhf; do
  dir=$ROOT/build/deb-$arch
  for pkg in libmodbus-ascii-slave1 libmodbus-ascii-slave-dev modbus-ascii-panel modbus-ascii-poll \
    modbus-ascii-slave-check modbus-ascii-gateway; do
    deb=$dir/${pkg}_${MAS_VERSION}-1_$arch.deb
    [ -f "$deb" ] || { echo "$deb was not built" >&2; exit 1; }
    [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] \
      || { echo "$deb: not an $arch package" >&2; exit 1; }
  done
  # Derived by dpkg-shlibdeps, and the driver the program loads with dlopen.
  check_depends "$dir/libmodbus-ascii-slave1_${MAS_VERSION}-1_$arch.deb" libc6 libqt5core5a libstdc\\+\\+6
  check_depends "$dir/modbus-ascii-panel_${MAS_VERSION}-1_$arch.deb" libmodbus-ascii-slave1 \
    libqt5network5 libqt5serialport5
  check_depends "$dir/libmodbus-ascii-slave-dev_${MAS_VERSION}-1_$arch.deb" libmodbus-ascii-slave1 qtbase5-dev
  check_package_check "$dir" "$arch"
  check_depends "$dir/modbus-ascii-poll_${MAS_VERSION}-1_$arch.deb" libqt5network5 libqt5serialport5
  check_depends "$dir/modbus-ascii-gateway_${MAS_VERSION}-1_$arch.deb" libqt5network5 libqt5serialport5
  dpkg-deb --ctrl-tarfile "$dir/libmodbus-ascii-slave1_${MAS_VERSION}-1_$arch.deb" | tar -xO ./shlibs \
    | grep -qx "libmodbus_ascii_slave 1 libmodbus-ascii-slave1 (>= ${MAS_VERSION}-1)" \
    || { echo "libmodbus-ascii-slave1 ($arch): no shlibs entry for the library" >&2; exit 1; }
done

log "lintian"
# Errors fail the stage; what is accepted is listed in packaging/README.md.
lintian --fail-on error --suppress-tags "$LINTIAN_ACCEPTED" \
  "$amd64_dir"/*.deb "$armhf_dir"/*.deb

log "amd64 packages unpacked into a scratch root"
amd64_root=$ROOT/build/root-amd64
unpack_packages "$amd64_root" "$amd64_dir"/*.deb
check_contents "$amd64_dir" amd64 x86_64-linux-gnu "$amd64_root"
# The manual page says where the service's settings and state are.
for path in /etc/modbus-ascii-panel/modbus-ascii-panel.conf /var/lib/modbus-ascii-panel/panel.state; do
  zcat "$amd64_root/usr/share/man/man1/modbus-ascii-panel.1.gz" | grep -Fq "$path" \
    || { echo "modbus-ascii-panel(1) does not name $path" >&2; exit 1; }
done

log "the installed modbus-ascii-slave-check, its own library against this machine"
# From the unpacked root it takes the library unpacked beside it, and finds
# that library's Qt 5 and runtime in this machine's root file system.
"$amd64_root/usr/bin/modbus-ascii-slave-check" /

log "the service unit"
# The root's own systemd knows no targets: give it the machine's units.
mkdir -p "$amd64_root/etc/systemd/system"
cp -a /lib/systemd/system/. "$amd64_root/etc/systemd/system/"
for unit in modbus-ascii-panel.service modbus-ascii-gateway.service; do
  unit_report=$(MANPATH=$amd64_root/usr/share/man systemd-analyze verify --root="$amd64_root" \
    "/lib/systemd/system/$unit" 2>&1) \
    || { echo "$unit_report" >&2; exit 1; }
  # verify only warns about settings it cannot parse: any word from it is a fault.
  [ -z "$unit_report" ] || { echo "$unit_report" >&2; exit 1; }
  # Exposure 0 (locked down) to 10 (none); the threshold counts tenths.
  systemd-analyze security --offline=yes --root="$amd64_root" --threshold=30 \
    "/lib/systemd/system/$unit" | tail -1
done

log "the installed program"
/usr/bin/python3 "$ROOT/packaging/tests/test_installed.py" --root "$amd64_root" \
  --program "$amd64_root/usr/bin/modbus-ascii-panel" -v

log "the installed gateway in front of the installed program, mbpoll through it"
need_packages "${GATEWAY_PEER_PACKAGES[@]}" socat
/usr/bin/python3 "$ROOT/tools/gateway/tests/e2e/test_gateway.py" \
  --gateway "$amd64_root/usr/bin/modbus-ascii-gateway" \
  --program "$amd64_root/usr/bin/modbus-ascii-panel" \
  --driver "$amd64_root/usr/lib/x86_64-linux-gnu/libmodbus_ascii_slave.so.1" \
  OverTcp.test_mbpoll_reads_and_writes OverSerial.test_mbpoll_reads_and_writes

log "armhf packages unpacked into a scratch root"
armhf_root=$ROOT/build/root-armhf
unpack_packages "$armhf_root" "$armhf_dir"/*.deb
check_contents "$armhf_dir" armhf arm-linux-gnueabihf "$armhf_root"

log "the installed armhf program under qemu-arm"
/usr/bin/python3 "$ROOT/packaging/tests/test_installed.py" --root "$armhf_root" \
  --program "$armhf_root/usr/bin/modbus-ascii-panel" --wrapper "qemu-arm -L /" -v
/usr/bin/python3 "$ROOT/host/tests/e2e/test_tcp.py" \
  --program "$armhf_root/usr/bin/modbus-ascii-panel" \
  --driver "$armhf_root/usr/lib/arm-linux-gnueabihf/libmodbus_ascii_slave.so.1" \
  --wrapper "qemu-arm -L /"

log "the example host built against the installed packages"
# example_cmake PREFIX DIR [CMAKE_ARG...]: the example built with CMake
# against the driver installed in PREFIX. The package must be found, not the
# project's include folder.
example_cmake() {
  local prefix=$1 dir=$2
  shift 2
  rm -rf "$dir"
  cmake -S "$ROOT/examples/minimal_host" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_REQUIRE_FIND_PACKAGE_ModbusAsciiSlave=ON \
    -DMODBUS_ASCII_SLAVE_INCLUDE_DIR="$dir/no-such-folder" "$@" >/dev/null
  cmake --build "$dir"
}
# run_example PROGRAM LIBRARY [EMULATOR]: serves the guide's session.
run_example() {
  cmake -DPROGRAM="$1" -DLIBRARY="$2" -DEMULATOR="${3:-}" \
    -DGUIDE="$ROOT/docs/integrating.md" -DSOURCE="$ROOT/examples/minimal_host/main.cpp" \
    -P "$ROOT/tests/guide_example_test.cmake"
}
example_cmake "$amd64_root/usr" "$ROOT/build/example-installed-amd64"
run_example "$ROOT/build/example-installed-amd64/minimal_host" \
  "$amd64_root/usr/lib/x86_64-linux-gnu/libmodbus_ascii_slave.so.1"
example_cmake "$armhf_root/usr" "$ROOT/build/example-installed-armhf" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/arm-linux-gnueabihf.cmake"
run_example "$ROOT/build/example-installed-armhf/minimal_host" \
  "$armhf_root/usr/lib/arm-linux-gnueabihf/libmodbus_ascii_slave.so.1" "qemu-arm|-L|/"
# With pkg-config: the compile flags are the package's, the libraries Qt's;
# the driver is loaded, never linked.
example_pc=$ROOT/build/example-installed-pkg-config
mkdir -p "$example_pc"
# shellcheck disable=SC2046
c++ -std=c++11 -fPIC -Wall -Wextra -Werror -o "$example_pc/minimal_host" \
  $(PKG_CONFIG_PATH=$amd64_root/usr/lib/x86_64-linux-gnu/pkgconfig \
    pkg-config --cflags modbus-ascii-slave) \
  "$ROOT/examples/minimal_host/main.cpp" $(pkg-config --libs Qt5Core) -ldl
run_example "$example_pc/minimal_host" "$amd64_root/usr/lib/x86_64-linux-gnu/libmodbus_ascii_slave.so.1"

# panel_root ARCH DIR: a panel's root file system for ARCH (armhf or armel)
# in DIR, from the cross toolchain's C libraries and the Qt Core in QT4, for
# the installed modbus-ascii-slave-check to check its own library against.
panel_root() {
  local triple=arm-linux-gnueabihf root=$2 name
  [ "$1" = armel ] && triple=arm-linux-gnueabi
  rm -rf "$root" && mkdir -p "$root/lib" "$root/usr/lib"
  for name in libc.so.6 libstdc++.so.6 libgcc_s.so.1; do
    cp -L "/usr/$triple/lib/$name" "$root/lib/"
  done
  cp /usr/"$triple"/lib/ld-linux*.so.3 "$root/lib/"
  cp -L "$QT4/lib/libQtCore.so.4" "$root/usr/lib/"
}

# panel_sdk ARCH: the panel SDK tarball from the Qt 4.8 build for ARCH (armhf
# or armel; QT4 is that Qt), unpacked and checked; the example host built
# against it serves the guide's session under qemu-arm.
panel_sdk() {
  local arch=$1 triple toolchain gtest emulator
  case $arch in
    armhf)
      triple=arm-linux-gnueabihf toolchain=$ARMHF_TOOLCHAIN gtest=$ARMHF_GTEST emulator="qemu-arm|-L|/"
      armhf_googletest ;;
    armel)
      triple=arm-linux-gnueabi toolchain=$ARMEL_TOOLCHAIN gtest=$ARMEL_GTEST
      emulator="qemu-arm|-cpu|arm926|-L|/usr/arm-linux-gnueabi"
      armel_googletest ;;
  esac
  log "panel SDK tarball (Qt 4.8, $arch)"
  local sdk_build=$ROOT/build/sdk-qt4-$arch
  rm -f "$sdk_build"/*.tar.gz
  # With the tests configured, for the export test alone (run on the shipped
  # file below); the tarball holds only what installs.
  cmake -S "$ROOT" -B "$sdk_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$gtest" -DCMAKE_BUILD_TYPE=Release -DMAS_QT=4 -DQT4_PREFIX="$QT4" \
    -DMAS_WERROR=ON -DMAS_BUILD_TESTS=ON -DMAS_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$sdk_build" -j "$JOBS" --target modbus_ascii_slave exports_test
  (cd "$sdk_build" && cpack -G TGZ)
  local sdk_name=modbus-ascii-slave-sdk-${MAS_VERSION}-qt4-$triple
  local sdk_unpacked=$ROOT/build/sdk-unpacked-$arch
  rm -rf "$sdk_unpacked" && mkdir -p "$sdk_unpacked"
  tar -xzf "$sdk_build/$sdk_name.tar.gz" -C "$sdk_unpacked"
  local sdk=$sdk_unpacked/$sdk_name path
  for path in INSTALL.txt LICENSE bin/modbus-ascii-slave-check include/modbus_ascii_slave/intf.h \
      lib/libmodbus_ascii_slave.so.1 \
      lib/cmake/ModbusAsciiSlave/ModbusAsciiSlaveConfig.cmake lib/pkgconfig/modbus-ascii-slave.pc; do
    [ -e "$sdk/$path" ] || { echo "$sdk_name.tar.gz lacks $path" >&2; exit 1; }
  done
  check_arm_library "$sdk/lib/libmodbus_ascii_slave.so.1" "$arch"
  # The SDK's check, with the SDK's library, against a panel of its kind.
  panel_root "$arch" "$ROOT/build/panel-root-$arch"
  "$sdk/bin/modbus-ascii-slave-check" "$ROOT/build/panel-root-$arch"
  # The stripped library as shipped: only the entry points and driver
  # exported, no runtime symbol version newer than the panels have.
  local run
  IFS='|' read -r -a run <<<"$emulator"
  "${run[@]}" "$sdk_build/tests/exports_test" "$sdk/lib/libmodbus_ascii_slave.so.1"
  "$triple-readelf" -d "$sdk/lib/libmodbus_ascii_slave.so.1" \
    | grep -Fq 'Shared library: [libQtCore.so.4]' \
    || { echo "$sdk_name: the library does not load Qt 4's libQtCore.so.4" >&2; exit 1; }
  grep -q "built against Qt 4\.8" "$sdk/INSTALL.txt" \
    || { echo "$sdk_name: INSTALL.txt does not name Qt 4.8" >&2; exit 1; }
  # The example host, built with Qt 4.8 against the unpacked SDK's CMake
  # package, serves the guide's session with the SDK's library.
  example_cmake "$sdk" "$ROOT/build/example-sdk-qt4-$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMAS_QT=4 -DQT4_PREFIX="$QT4"
  LD_LIBRARY_PATH=$QT4/lib run_example "$ROOT/build/example-sdk-qt4-$arch/minimal_host" \
    "$sdk/lib/libmodbus_ascii_slave.so.1" "$emulator"
}

# The panel SDK tarballs, from the Qt 4.8 ARM builds (see 21-qt4-armhf.sh
# and 22-qt4-armel.sh for where their Qt comes from).
if qt4_prefix armhf; then
  panel_sdk armhf
fi
if qt4_prefix armel; then
  panel_sdk armel

  # The armel packages, of the library, its development files and the check: from the
  # Qt 4.8 armel build (Debian 12's armel Qt 5 is not installable beside this
  # machine's own libraries), without the host program and the tools, which
  # need Qt 5.
  armel_dir=$ROOT/build/deb-armel
  package_build armel "$armel_dir" -DCMAKE_TOOLCHAIN_FILE="$ARMEL_TOOLCHAIN" \
    -DMAS_QT=4 -DQT4_PREFIX="$QT4"
  for pkg in libmodbus-ascii-slave1 libmodbus-ascii-slave-dev modbus-ascii-slave-check; do
    deb=$armel_dir/${pkg}_${MAS_VERSION}-1_armel.deb
    [ -f "$deb" ] || { echo "$deb was not built" >&2; exit 1; }
    [ "$(dpkg-deb --field "$deb" Architecture)" = armel ] \
      || { echo "$deb: not an armel package" >&2; exit 1; }
  done
  if others=$(printf '%s
' "$armel_dir"/*.deb | grep -Ev '/(libmodbus-ascii-slave(1|-dev)|modbus-ascii-slave-check)_'); then
    echo "armel: packages beyond the library, -dev and the check: $others" >&2
    exit 1
  fi
  check_depends "$armel_dir/libmodbus-ascii-slave1_${MAS_VERSION}-1_armel.deb" libc6 libqtcore4 \
    libstdc\\+\\+6
  check_depends "$armel_dir/libmodbus-ascii-slave-dev_${MAS_VERSION}-1_armel.deb" libmodbus-ascii-slave1 \
    libqt4-dev
  check_package_check "$armel_dir" armel
  dpkg-deb --ctrl-tarfile "$armel_dir/libmodbus-ascii-slave1_${MAS_VERSION}-1_armel.deb" | tar -xO ./shlibs \
    | grep -qx "libmodbus_ascii_slave 1 libmodbus-ascii-slave1 (>= ${MAS_VERSION}-1)" \
    || { echo "libmodbus-ascii-slave1 (armel): no shlibs entry for the library" >&2; exit 1; }
  lintian --fail-on error --suppress-tags "$LINTIAN_ACCEPTED" \
    "$armel_dir"/*.deb

  log "armel packages unpacked into a scratch root"
  armel_root=$ROOT/build/root-armel
  unpack_packages "$armel_root" "$armel_dir"/*.deb
  check_contents "$armel_dir" armel arm-linux-gnueabi "$armel_root" \
    libmodbus-ascii-slave1 libmodbus-ascii-slave-dev modbus-ascii-slave-check
  check_armel_library "$armel_root/usr/lib/arm-linux-gnueabi/libmodbus_ascii_slave.so.1"
  # The check's package takes the armel library from its multiarch folder.
  "$armel_root/usr/bin/modbus-ascii-slave-check" "$ROOT/build/panel-root-armel"
  example_cmake "$armel_root/usr" "$ROOT/build/example-installed-armel" \
    -DCMAKE_TOOLCHAIN_FILE="$ARMEL_TOOLCHAIN" -DMAS_QT=4 -DQT4_PREFIX="$QT4"
  LD_LIBRARY_PATH=$QT4/lib run_example "$ROOT/build/example-installed-armel/minimal_host" \
    "$armel_root/usr/lib/arm-linux-gnueabi/libmodbus_ascii_slave.so.1" \
    "qemu-arm|-cpu|arm926|-L|/usr/arm-linux-gnueabi"
fi
