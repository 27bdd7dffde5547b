# The panels' target: the library and the whole test suite cross-built for
# 32-bit ARM (armhf), the tests run through qemu-user.
need_architecture armhf
need_packages cmake crossbuild-essential-armhf qemu-user googletest qtbase5-dev:armhf

armhf_toolchain=$ROOT/cmake/toolchains/arm-linux-gnueabihf.cmake
armhf_gtest=$ROOT/build/armhf-googletest

log "armhf GoogleTest, from /usr/src/googletest"
cmake -S /usr/src/googletest -B "$armhf_gtest" -DCMAKE_TOOLCHAIN_FILE="$armhf_toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$armhf_gtest/install" >/dev/null
cmake --build "$armhf_gtest" -j "$JOBS" >/dev/null
cmake --install "$armhf_gtest" >/dev/null

log "armhf build"
cmake -S "$ROOT" -B "$ROOT/build/armhf" -DCMAKE_TOOLCHAIN_FILE="$armhf_toolchain" \
  -DCMAKE_PREFIX_PATH="$armhf_gtest/install" -DMAS_WERROR=ON -DMAS_BUILD_HOST=OFF >/dev/null
cmake --build "$ROOT/build/armhf" -j "$JOBS"

log "armhf library"
armhf_lib=$ROOT/build/armhf/libmodbus_ascii_slave.so.1
armhf_elf=$(arm-linux-gnueabihf-readelf -h -d "$armhf_lib")
grep -Eq 'Class:[[:space:]]+ELF32$' <<<"$armhf_elf" \
  || { echo "$armhf_lib: not a 32-bit ELF file" >&2; exit 1; }
grep -Eq 'Machine:[[:space:]]+ARM$' <<<"$armhf_elf" \
  || { echo "$armhf_lib: not built for ARM" >&2; exit 1; }
grep -Fq 'hard-float ABI' <<<"$armhf_elf" \
  || { echo "$armhf_lib: not built for the hard-float ABI" >&2; exit 1; }
grep -Fq 'Library soname: [libmodbus_ascii_slave.so.1]' <<<"$armhf_elf" \
  || { echo "$armhf_lib: SONAME is not libmodbus_ascii_slave.so.1" >&2; exit 1; }
echo "$armhf_lib: ELF 32-bit ARM, hard-float, SONAME libmodbus_ascii_slave.so.1"

log "armhf tests, under qemu-arm"
ctest --test-dir "$ROOT/build/armhf" --output-on-failure -j "$JOBS"
