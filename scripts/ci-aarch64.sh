#!/usr/bin/env bash
# The 64-bit Arm leg: a processor without x86 vector units, where only the
# scalar pixel kernel exists. Cross-builds the core, the Lua module and the
# in-process tests (golden table at 1, 2 and 8 threads; the exact test
# against the reference; the power function's pinned bits) with Debian's
# g++-aarch64-linux-gnu, linked static, and runs the tests under
# qemu-aarch64-static through CTest. Checks that no object of the project
# holds a fused multiply-add, which would round differently from x86.
# The command-line renderer is left out: its image codecs would need
# Debian's arm64 development packages. Output in build-aarch64/.
set -euo pipefail
cd "$(dirname "$0")/.."
# (Never gcc-multilib beside it: Debian removes the cross compiler for it.)
bash scripts/install-deps.sh g++-aarch64-linux-gnu qemu-user-static googletest >/dev/null
dir=build-aarch64
# Debian's luaconf.h includes a header from the build machine's multiarch
# folder; the target's own one names its triplet.
lua=$dir/lua-headers
mkdir -p $lua
cp /usr/include/lua5.1/*.h $lua/
printf '#define DEB_HOST_MULTIARCH "aarch64-linux-gnu"\n' >$lua/lua5.1-deb-multiarch.h
cmake -S . -B $dir --toolchain cmake/aarch64-linux.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_CLI=OFF -DVELMORA_BUILD_EXAMPLES=OFF \
  -DVELMORA_BUILD_BENCH=OFF -DVELMORA_WERROR=ON -DLUA_INCLUDE_DIR="$PWD/$lua" \
  -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v qemu-aarch64-static)" >/dev/null
cmake --build $dir -j"$(nproc)" --target velmora_core Velmora core_test exact_test velmora-explain \
  >$dir/build.log 2>&1 || { tail -40 $dir/build.log; exit 1; }

grep -qx 'VELMORA_DOT_VARIANT_ANY_CPU(scalar)' $dir/velmora_core_variants/dot_variants.inc
[ "$(grep -c VELMORA_DOT_VARIANT $dir/velmora_core_variants/dot_variants.inc)" = 1 ]
readelf -h $dir/Velmora.so | grep -q AArch64

# Fused multiply-adds (scalar fmadd/fmsub/fnmadd/fnmsub, vector fmla/fmls)
# in the project's objects; GoogleTest's are not ours. The pattern is first
# shown to find one where contraction is allowed.
fma='\s(fn?madd|fn?msub|fmla|fmls)[a-z0-9]*\s'
printf 'double f(double a, double b, double c) { return a * b + c; }\n' |
  aarch64-linux-gnu-gcc -O2 -ffp-contract=fast -x c -c -o $dir/fma-probe.o -
aarch64-linux-gnu-objdump -d $dir/fma-probe.o | grep -qE "$fma" ||
  { echo "aarch64: the multiply-add pattern finds nothing"; exit 1; }
objects=$(find $dir -name '*.o' ! -path '*/googletest/*' ! -name fma-probe.o)
fused=$(for o in $objects; do
  aarch64-linux-gnu-objdump -d "$o" | grep -E "$fma" | sed "s|^|$o: |" || true
done)
if [ -n "$fused" ]; then
  echo "aarch64: fused multiply-adds in the objects:"; head -20 <<<"$fused"; exit 1
fi
echo "aarch64: $(wc -w <<<"$objects") objects, no fused multiply-add"

ctest --test-dir $dir --output-on-failure -j"$(nproc)"
echo "aarch64: scalar kernel built, tests passed under qemu-aarch64-static"
