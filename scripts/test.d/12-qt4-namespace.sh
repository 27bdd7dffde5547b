# The library against a Qt like a vendor's that was configured with
# -qtnamespace (every Qt symbol in namespace VendorQt), natively: the build
# must find the namespace by itself, the library suite pass, and every Qt
# symbol the library imports be defined in that Qt Core. The host program and
# the tools are not part of it: they are built with Debian's Qt 5.
if QT4_CONFIGURE_EXTRA="-qtnamespace VendorQt" qt4_prefix native; then
  ns_build=$ROOT/build/qt4-namespace
  log "Qt 4.8 build, Qt in namespace VendorQt ($QT4)"
  configure_qt4_namespace
  cmake --build "$ns_build" -j "$JOBS"

  log "Qt 4.8 tests, Qt in namespace VendorQt"
  ctest --test-dir "$ns_build" --output-on-failure -j "$JOBS"

  # qt_imports_missing LIBRARY QTCORE: prints the library's imports without a
  # symbol version (Qt 4 has none; the C and C++ runtimes version every
  # symbol) that QTCORE does not define; fails when there are none at all.
  qt_imports_missing() {
    local imports
    imports=$(nm -D --undefined-only "$1" | awk '$1 == "U" && $2 !~ /@/ {print $2}' | sort -u)
    [ -n "$imports" ] || { echo "$1 imports nothing from Qt Core" >&2; return 1; }
    comm -23 <(echo "$imports") <(nm -D --defined-only "$2" | awk '{print $3}' | sort -u)
  }
  log "the library's Qt imports, defined in the namespaced Qt Core"
  ns_lib=$ns_build/libmodbus_ascii_slave.so.1
  missing=$(qt_imports_missing "$ns_lib" "$QT4/lib/libQtCore.so.4")
  [ -z "$missing" ] || { echo "$ns_lib: not defined in $QT4/lib/libQtCore.so.4:" >&2; echo "$missing" >&2; exit 1; }
  ns_count=$(nm -D --undefined-only "$ns_lib" | awk '$1 == "U" && $2 !~ /@/' | grep -c 8VendorQt)
  echo "$ns_lib: $ns_count Qt symbols of namespace VendorQt, each defined in the Qt Core"
  if outside=$(nm -D --undefined-only "$ns_lib" | grep -E ' _ZN?K?[0-9]+Q[A-Za-z]'); then
    echo "$ns_lib: imports Qt symbols outside the namespace:" >&2
    echo "$outside" >&2
    exit 1
  fi
fi
