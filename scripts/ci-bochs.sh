#!/usr/bin/env bash
# The emulated-processor leg: the 32-bit Windows build's core (Velmora.dll's
# sources, compiler and options, with the test hooks) linked into a bare 32-bit
# test image, booted under Bochs on processor models with and without
# AVX-512, AVX2 and AVX. On each, the variant the library chooses must be the
# widest the processor and XCR0 allow, and every variant it runs must give
# the reference's bytes on the golden table and random argument sets
# (tests/bochs/image_test.cpp). One more run on an AVX-512 model whose XCR0
# does not enable the AVX-512 state must not choose AVX-512.
#   bash scripts/ci-bochs.sh        (root or sudo: installs its packages)
# Output in build/bochs; each model's serial log in build/bochs/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=build/bochs

# The emulated machine's runner lives in the shared tools folder beside the
# clone (or beside a folder above it, for a worktree).
runner=${VELMORA_BOCHS_RUN:-}
dir=$repo
while [ -z "$runner" ] && [ "$dir" != / ]; do
  dir=$(dirname "$dir")
  [ -x "$dir/shared/tools/bochs-run/run" ] && runner=$dir/shared/tools/bochs-run/run
done
[ -n "$runner" ] || { echo "ci-bochs: shared/tools/bochs-run/run not found beside the clone" >&2; exit 1; }
machine=$(dirname "$runner")

# i686-linux-gnu, not gcc-multilib: the latter removes the aarch64 cross
# compiler another leg uses.
bash scripts/install-deps.sh g++-mingw-w64-i686-posix gcc-i686-linux-gnu binutils g++ cmake make \
  liblua5.1-0-dev bochs bochs-term bochsbios vgabios grub-pc-bin grub-common xorriso mtools >/dev/null

mkdir -p $out/obj $out/logs
g++ -O1 -Iinclude -Itests/support tests/bochs/golden_table.cpp -o $out/golden_table
$out/golden_table tests/golden/cases.txt >$out/golden_table.inc

cmake -S . -B $out/mingw --toolchain cmake/mingw-i686.cmake --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BOCHS_IMAGE=ON \
  -DVELMORA_GOLDEN_TABLE="$repo/$out/golden_table.inc" >/dev/null
cmake --build $out/mingw -j"$(nproc)" --target velmora_core_testing velmora_image_harness >/dev/null

# The machine side is built for the bare machine, without vector code: it
# runs before the wide registers' state is enabled.
cc="i686-linux-gnu-gcc -O2 -ffreestanding -fno-pic -fno-stack-protector -mgeneral-regs-only"
$cc -c "$machine/machine.c" -o $out/obj/machine.o
$cc -c "$machine/start.S" -o $out/obj/start.o
$cc -c tests/bochs/stack_skew.S -o $out/obj/stack_skew.o
$cc -c tests/bochs/windows_fpu.c -o $out/obj/windows_fpu.o
$cc -c tests/bochs/xcr0_without_avx512.c -o $out/obj/xcr0_without_avx512.o
core=$(find $out/mingw -name libvelmora_core_testing.a | head -1)
link() {  # image extra-objects...
  local image=$1
  shift
  # GNU ld reads the Windows objects as they are (their COMDAT groups
  # included) and lays them out as the ELF image the boot loader wants.
  ld -m elf_i386 -T tests/bochs/image.ld -z noexecstack --no-warn-rwx-segments -o "$image" \
    $out/obj/start.o $out/obj/machine.o $out/obj/windows_fpu.o $out/obj/stack_skew.o "$@" \
    --whole-archive $out/mingw/tests/bochs/libvelmora_image_harness.a --no-whole-archive \
    "$core" "$(i686-w64-mingw32-gcc-posix -print-libgcc-file-name)"
}
link $out/velmora-image.elf
link $out/velmora-image-xcr0.elf $out/obj/xcr0_without_avx512.o

# Bochs' sound mixer thread aborts where the machine has no sound device:
# give it ALSA's null device.
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >$out/alsa-null.conf
export ALSA_CONFIG_PATH=$repo/$out/alsa-null.conf

# Each processor model's features (the kernel rows' names for them), and
# the runs: model and image. The image without the AVX-512 state in XCR0
# takes its model's features less the ones that state gates.
declare -A features=(
  [tigerlake]="sse2 sse3 ssse3 sse4.1 sse4.2 popcnt avx fma avx2 bmi bmi2 avx512f avx512dq avx512bw avx512vl"
  [corei7_haswell_4770]="sse2 sse3 ssse3 sse4.1 sse4.2 popcnt avx fma avx2 bmi bmi2"
  [corei7_sandy_bridge_2600k]="sse2 sse3 ssse3 sse4.1 sse4.2 popcnt avx"
  [core2_penryn_t9600]="sse2 sse3 ssse3 sse4.1"
  [p4_prescott_celeron_336]="sse2 sse3"
)
declare -A masked=([velmora-image-xcr0.elf]="avx512f avx512dq avx512bw avx512vl")
runs=(
  tigerlake:velmora-image.elf
  tigerlake:velmora-image-xcr0.elf
  corei7_haswell_4770:velmora-image.elf
  corei7_sandy_bridge_2600k:velmora-image.elf
  core2_penryn_t9600:velmora-image.elf
  p4_prescott_celeron_336:velmora-image.elf
)
# The variant a run must choose: the widest built row (variants.txt, written
# by cmake/VelmoraKernels.cmake, narrowest first) whose features it has.
variants=$out/mingw/velmora_core_variants/variants.txt
[ -s "$variants" ] || { echo "ci-bochs: $variants not written by the configure step" >&2; exit 1; }
expected() {  # model image
  local have=" ${features[$1]} " name needs need ok want=
  for need in ${masked[$2]:-}; do have=${have/ $need / }; done
  while read -r name needs; do
    ok=1
    for need in $needs; do [[ $have == *" $need "* ]] || ok=0; done
    if ((ok)); then want=$name; fi
  done <"$variants"
  echo "$want"
}
pids=()
for run in "${runs[@]}"; do
  IFS=: read -r model image <<<"$run"
  log=$out/logs/$model-${image%.elf}.log
  (
    start=$SECONDS
    status=0
    "$runner" --cpu "$model" --timeout 1500 "$out/$image" >"$log" 2>&1 || status=$?
    echo "bochs leg: status $status after $((SECONDS - start))s" >>"$log"
    exit $status
  ) &
  pids+=($!)
done
failed=()
for i in "${!runs[@]}"; do
  IFS=: read -r model image <<<"${runs[$i]}"
  expect=$(expected "$model" "$image")
  log=$out/logs/$model-${image%.elf}.log
  status=0
  wait "${pids[$i]}" || status=$?
  chosen=$(grep -a -o 'chosen variant [a-z0-9]*' "$log" | awk '{print $3}' || true)
  printf '== %s (%s): chose %s, expected %s, status %d\n' "$model" "$image" "${chosen:-?}" "$expect" $status
  grep -a -E '^image: variant|^FAIL|^ image seed|bochs leg:' "$log" || true
  if [ $status -ne 0 ] || [ "$chosen" != "$expect" ]; then
    failed+=("$model/$image")
    tail -20 "$log"
  fi
done

if ((${#failed[@]})); then
  printf 'Bochs leg FAILED after %ds: %s\n' $SECONDS "${failed[*]}"
  exit 1
fi
echo "Bochs leg passed in ${SECONDS}s"
