# The library's own sources (src/, include/ and the frame rules it takes
# from common/) as C++11 without extensions, the language of an integrator's
# older toolchain, against Qt 4.8's headers: built with GCC and with Clang,
# -std=c++11 -pedantic-errors, the library target alone.
if qt4_prefix native; then
  need_packages "${BASE_PACKAGES[@]}" clang
  for cxx in g++ clang++; do
    cxx11_build=$ROOT/build/cxx11-$cxx
    log "the library as C++11 with $cxx, Qt 4.8 ($QT4)"
    cmake -S "$ROOT" -B "$cxx11_build" -DCMAKE_CXX_COMPILER="$cxx" -DMAS_QT=4 -DQT4_PREFIX="$QT4" \
      -DCMAKE_CXX_FLAGS=-pedantic-errors -DMAS_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DMAS_BUILD_TESTS=OFF -DMAS_BUILD_EXAMPLES=OFF -DMAS_BUILD_HOST=OFF -DMAS_BUILD_TOOLS=OFF \
      >/dev/null
    cmake --build "$cxx11_build" -j "$JOBS" --target modbus_ascii_slave
    # What the library was compiled from, and how: every source as C++11.
    /usr/bin/python3 - "$cxx11_build" <<'PY'
import json, shlex, sys
build = sys.argv[1]
with open(build + "/compile_commands.json") as f:
    commands = json.load(f)
library = [c for c in commands if "CMakeFiles/mas_core.dir/" in c["command"]
           or "CMakeFiles/mas_frame_rules.dir/" in c["command"]]
if not library:
    sys.exit(build + ": no compile command of the library's sources")
bad = [c["file"] for c in library
       if not {"-std=c++11", "-pedantic-errors"} <= set(shlex.split(c["command"]))]
if bad:
    sys.exit("not compiled with -std=c++11 -pedantic-errors: " + ", ".join(bad))
print(f"{build}: {len(library)} library sources compiled as C++11 with -pedantic-errors")
PY
  done
fi
