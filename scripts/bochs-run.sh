#!/usr/bin/env bash
# Boots a 32-bit multiboot test image (tests/bochs/: start.S, machine.c,
# image.ld) with GRUB from a CD in the project's Bochs (scripts/build-bochs.sh)
# on one processor of the model asked for, with 512 MB, no display. Prints
# what the image wrote to its serial port and exits with the status it
# returned from test_main: 124 when it did not finish within the time limit,
# 125 when the runner or the emulated machine failed (a triple fault, say;
# the end of the emulator's log goes to stderr).
#   bash scripts/bochs-run.sh [--cpu MODEL] [--timeout SECONDS] IMAGE.elf
# MODEL: tigerlake (the default; AVX-512), corei7_icelake_u, corei7_haswell_4770,
# corei7_sandy_bridge_2600k, core2_penryn_t9600, p4_prescott_celeron_336, ...
# BOCHS_RUN_KEEP=1 keeps the work folder (serial output, log, configuration);
# BOCHS=PATH runs another Bochs build (one without the debugger).
set -euo pipefail
usage() {
  echo "usage: bochs-run.sh [--cpu MODEL] [--timeout SECONDS] IMAGE.elf" >&2
  exit 125
}
model=tigerlake
limit=600
while (($#)); do
  case $1 in
    --cpu) model=${2:-}; shift 2 || usage ;;
    --timeout) limit=${2:-}; shift 2 || usage ;;
    -h|--help) sed -n 2,13p "$0"; exit 0 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && [ -f "$1" ] || usage
image=$(realpath "$1")
repo=$(cd "$(dirname "$0")/.." && pwd)

# The BIOS images and the boot CD's tools come from Debian; the emulator is
# our own build.
bash "$repo/scripts/install-deps.sh" bochsbios vgabios grub-pc-bin grub-common xorriso mtools \
  >/dev/null || { echo "bochs-run: could not install the packages it needs" >&2; exit 125; }
bochs=${BOCHS:-}
[ -n "$bochs" ] || bochs=$(bash "$repo/scripts/build-bochs.sh") || { echo "bochs-run: no emulator" >&2; exit 125; }

work=$(mktemp -d)
if [ -n "${BOCHS_RUN_KEEP:-}" ]; then
  echo "bochs-run: work folder $work" >&2
else
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/cd/boot/grub"
cp "$image" "$work/cd/boot/image.elf"
cat >"$work/cd/boot/grub/grub.cfg" <<'CFG'
set timeout=0
menuentry image {
  multiboot /boot/image.elf
  boot
}
CFG
grub-mkrescue -o "$work/boot.iso" "$work/cd" >"$work/grub.log" 2>&1 ||
  { echo "bochs-run: grub-mkrescue failed:" >&2; tail -5 "$work/grub.log" >&2; exit 125; }

: >"$work/serial.txt"
# ips: the emulated time stamp counter's rate; with sync=none the guest's
# clock follows the instructions run, so runs are repeatable.
cat >"$work/bochsrc" <<RC
megs: 512
cpu: model=$model, count=1, ips=100000000, reset_on_triple_fault=0
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
ata0-master: type=cdrom, path=$work/boot.iso, status=inserted
boot: cdrom
clock: sync=none, time0=utc
com1: enabled=1, mode=file, dev=$work/serial.txt
display_library: nogui
log: $work/bochs.log
panic: action=fatal
mouse: enabled=0
RC

(cd "$work" && exec timeout "$limit" "$bochs" -q -f bochsrc </dev/null >"$work/console.txt" 2>&1) &
emulator=$!
# The serial output as the image writes it; tail ends once the emulator has.
tail -n +1 -f --pid=$emulator "$work/serial.txt" &
printer=$!
status=0
wait $emulator || status=$?
wait $printer || true
code=$(grep -a -o '^EXIT -\{0,1\}[0-9]*' "$work/serial.txt" | tail -n1 | cut -d' ' -f2 || true)
if [ -n "$code" ]; then
  exit $((code & 255))
fi
if [ $status -eq 124 ]; then
  echo "bochs-run: no EXIT line within ${limit}s (cpu $model)" >&2
  exit 124
fi
echo "bochs-run: the image ended without an EXIT line (cpu $model, emulator status $status); the end of its log:" >&2
tail -n5 "$work/bochs.log" "$work/console.txt" >&2 || true
exit 125
