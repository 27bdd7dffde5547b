# modbus-ascii-slave-check, the check of a panel's root file system, against
# roots made from Debian's cross C libraries and our Qt Core 4.8 builds (see
# tools/check/tests/test_check.py for the cases). It checks the libraries
# of the earlier stages (11-qt4-native, 12-qt4-namespace, 20-armhf with Qt 5,
# 21-qt4-armhf, 22-qt4-armel) in their build folders, where only a stale
# library target is rebuilt; run alone, it configures a folder that is not
# there yet as its stage does. Without Qt 4.8 it is skipped like them.
need_packages python3-pyelftools binutils crossbuild-essential-armhf crossbuild-essential-armel
if qt4_prefix native && qt4_native=$QT4 && qt4_prefix armhf && qt4_armhf=$QT4 \
  && qt4_prefix armel && qt4_armel=$QT4 \
  && QT4_CONFIGURE_EXTRA="-qtnamespace VendorQt" qt4_prefix native; then
  qt4_namespaced=$QT4
  for build in qt4-native:$qt4_native qt4-namespace:$qt4_namespaced armhf: \
    qt4-armhf:$qt4_armhf qt4-armel:$qt4_armel; do
    QT4=${build#*:} build=${build%%:*}
    [ -f "$ROOT/build/$build/CMakeCache.txt" ] || "configure_${build//-/_}"
    cmake --build "$ROOT/build/$build" -j "$JOBS" --target modbus_ascii_slave >/dev/null
  done
  log "modbus-ascii-slave-check against panel roots"
  /usr/bin/python3 "$ROOT/tools/check/tests/test_check.py" \
    --program "$ROOT/build/qt4-armhf/modbus-ascii-slave-check" \
    --armhf-library "$ROOT/build/qt4-armhf/libmodbus_ascii_slave.so.1" --qt4-armhf "$qt4_armhf" \
    --armel-library "$ROOT/build/qt4-armel/libmodbus_ascii_slave.so.1" --qt4-armel "$qt4_armel" \
    --native-library "$ROOT/build/qt4-native/libmodbus_ascii_slave.so.1" \
    --qt5-armhf-library "$ROOT/build/armhf/libmodbus_ascii_slave.so.1" \
    --namespaced-library "$ROOT/build/qt4-namespace/libmodbus_ascii_slave.so.1" \
    --qt4-namespaced "$qt4_namespaced" -v
fi
