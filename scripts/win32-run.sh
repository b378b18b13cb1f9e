#!/usr/bin/env bash
# Runs a command under 32-bit Wine, natively where this machine executes
# 32-bit x86 code, otherwise inside an emulated x86-64 machine (QEMU, TCG)
# that boots Debian's own kernel and uses this machine's files read-only.
#   scripts/win32-run.sh --mode                  prints native or emulated
#   scripts/win32-run.sh --setup                 installs and caches what a run needs
#   scripts/win32-run.sh [--timeout S] DIR -- COMMAND...
# COMMAND runs in DIR (emulated: in a copy of DIR) with WINEARCH=win32; its
# exit status is the script's (124: out of time, 125: the runner failed).
# Emulated, only COMMAND's output comes back (not files it writes), and the
# caller's environment stays outside: pass variables as `env VAR=value ...`.
# VELMORA_WIN32_MODE=native|vm forces a mode (e.g. to try the emulated one
# here); VELMORA_WIN32_CACHE (default build/win32-guest) holds the guest's
# kernel and Wine prefix; VELMORA_WIN32_SMP and VELMORA_WIN32_MEM size it.
set -euo pipefail
# One block, read whole before it runs: a long run is safe from edits to this file.
{
repo=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "win32-run: $*" >&2; }
die() { say "$*"; exit 125; }
cache=${VELMORA_WIN32_CACHE:-$repo/build/win32-guest}
timeout=1800 action=run

case ${1:-} in
  --mode) action=mode; shift ;;
  --setup) action=setup; shift ;;
  --timeout) timeout=${2:?}; shift 2 ;;
esac
if [ $action = run ]; then
  [ $# -ge 3 ] && [ "$2" = -- ] && [ -d "$1" ] || die "usage: win32-run.sh [--timeout S] DIR -- COMMAND..."
  dir=$(cd "$1" && pwd -P)
  shift 2
fi
mkdir -p "$cache"
cache=$(cd "$cache" && pwd -P)
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# 32-bit Wine lives in Debian's i386 architecture.
if [ "$(dpkg-query -W -f='${db:Status-Status}' wine32:i386 2>/dev/null)" != installed ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || {
    [ "$(id -u)" -eq 0 ] || die "32-bit Wine is missing; run as root to install it"
    dpkg --add-architecture i386
    apt-get update -q >/dev/null
  }
fi
bash "$repo/scripts/install-deps.sh" wine wine32:i386 gcc-i686-linux-gnu >/dev/null

# Native only if a static 32-bit program runs on this kernel as itself: under
# a qemu-user binfmt handler it would run too, but there uname reports the
# emulated machine (i686) instead of this kernel's (x86_64), and Wine cannot
# run that way.
detect_mode() {
  case ${VELMORA_WIN32_MODE:-} in
    native) echo native; return ;;
    vm) echo emulated; return ;;
    "") ;;
    *) die "VELMORA_WIN32_MODE must be native or vm" ;;
  esac
  local probe=$cache/uname32
  if [ ! -x "$probe" ]; then
    printf '%s\n' '#include <stdio.h>' '#include <sys/utsname.h>' \
      'int main(void) { struct utsname u; uname(&u); puts(u.machine); return 0; }' \
      | i686-linux-gnu-gcc -static -O -x c - -o "$probe.tmp" && mv "$probe.tmp" "$probe"
  fi
  if [ "$("$probe" 2>/dev/null)" = "$(uname -m)" ]; then echo native; else echo emulated; fi
}
mode=$(detect_mode)
if [ $action = mode ]; then echo "$mode"; exit 0; fi

if [ "$mode" = native ]; then
  [ $action = run ] || exit 0
  say "native: this machine runs 32-bit x86 code"
  export WINEPREFIX=${WINEPREFIX:-$cache/prefix}
  # One prefix made up front: the command may start many Wine processes at once.
  [ -f "$WINEPREFIX/system.reg" ] || { wine wineboot -i >/dev/null 2>&1 || true; }
  cd "$dir"
  rc=0
  timeout -k 10 "$timeout" "$@" </dev/null || rc=$?
  timeout 60 wineserver -w || true
  exit $rc
fi

# --- Emulated. The guest boots Debian's amd64 kernel with a busybox
# initramfs, mounts this machine's / read-only over 9p, and chroots into it.
bash "$repo/scripts/install-deps.sh" qemu-system-x86 kmod >/dev/null
kernel=$cache/kernel
exec 9>"$cache/.lock"
flock 9  # one kernel build at a time
if [ ! -s "$kernel/initrd.img" ]; then
  say "fetching Debian's kernel and busybox for the guest"
  pkg=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n1)
  [ -n "$pkg" ] || die "no kernel package behind linux-image-amd64"
  b=$cache/kernel.build
  rm -rf "$b" && mkdir -p "$b/initrd/bin" "$b/out"
  (cd "$b" && apt-get download -q "$pkg" busybox-static >/dev/null 2>&1) || die "apt-get download $pkg failed"
  dpkg-deb -x "$b/$pkg"_*.deb "$b/k"
  dpkg-deb -x "$b"/busybox-static_*.deb "$b/bb"
  cp "$b/bb/bin/busybox" "$b/initrd/bin/"
  cp "$b"/k/boot/vmlinuz-* "$b/out/vmlinuz"
  # The 9p-over-virtio modules and their dependencies, as modules.dep names
  # them, so busybox's modprobe can load them in order.
  version=$(ls "$b/k/lib/modules")
  mods=$b/k/lib/modules/$version
  depmod -b "$b/k" "$version"
  mkdir -p "$b/initrd/lib/modules/$version"
  for m in 9p 9pnet_virtio virtio_pci; do
    line=$(grep -E "/$m\.ko(\.[a-z]+)?:" "$mods/modules.dep") || die "$m not in $pkg"
    for f in ${line/:/}; do
      mkdir -p "$b/initrd/lib/modules/$version/$(dirname "$f")"
      cp "$mods/$f" "$b/initrd/lib/modules/$version/$f"
    done
    echo "$line" >>"$b/initrd/lib/modules/$version/modules.dep"
  done
  cat >"$b/initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
modprobe -a virtio_pci 9pnet_virtio 9p
mkdir /xfer && mount -t 9p -o trans=virtio,version=9p2000.L,msize=1048576 xfer /xfer && sh /xfer/guest.sh
poweroff -f
EOF
  chmod +x "$b/initrd/init"
  mkdir -p "$b/initrd/proc" "$b/initrd/sys" "$b/initrd/dev"
  (cd "$b/initrd" && find . | "$b/bb/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$b/out/initrd.img"
  rm -rf "$kernel" && mv "$b/out" "$kernel" && rm -rf "$b"
fi
exec 9>&-

# A fresh Wine prefix costs minutes under emulation: the first guest saves
# one, keyed by Wine's version, and later guests unpack it.
wine_version=$(dpkg-query -W -f='${Version}' wine32:i386)
prefix_tar=$cache/prefix-${wine_version//[^A-Za-z0-9.+-]/_}.tar
if [ $action = setup ]; then
  [ -s "$prefix_tar" ] && exit 0
  dir=$cache/empty
  mkdir -p "$dir"
  set -- true
fi

for d in "$dir" "$cache"; do
  case $d/ in /tmp/* | /root/* | /run/*) die "emulated, $d cannot be under /tmp, /root or /run (the guest's own RAM there)" ;; esac
done
xfer=$(mktemp -d "${TMPDIR:-/tmp}/win32-run.XXXXXX")
qemu_pid=
trap '[ -z "$qemu_pid" ] || kill $qemu_pid 2>/dev/null; rm -rf "$xfer"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
printf '%q ' "$@" >"$xfer/cmd"
printf %s "$dir" >"$xfer/dir"
printf %s "$prefix_tar" >"$xfer/prefix"
echo "$timeout" >"$xfer/limit"
# Part one, busybox in the initramfs: this machine's / at /r (read-only), RAM
# where Wine writes, and DIR copied into RAM at its own path (files read
# from a writable 9p share can come back damaged).
cat >"$xfer/guest.sh" <<'EOF'
r=/r o=trans=virtio,version=9p2000.L,msize=1048576 d=$(cat /xfer/dir)
mkdir -p $r /copy && mount -t 9p -o $o,cache=loose,ro hostroot $r &&
  for m in tmp root run; do mount -t tmpfs $m $r/$m; done &&
  mount -t proc proc $r/proc && mount -t sysfs sys $r/sys && mount -t devtmpfs dev $r/dev &&
  mkdir -p $r/dev/shm $r/dev/pts $r/tmp/xfer && mount -t tmpfs shm $r/dev/shm &&
  mount -t devpts pts $r/dev/pts && mount -o bind /xfer $r/tmp/xfer &&
  cp -a "$r$d/." /copy/ && mount -o bind /copy "$r$d" && chroot $r /bin/bash /tmp/xfer/job.sh
EOF
# Part two, bash in the chroot: the Wine prefix, then the command.
cat >"$xfer/job.sh" <<'EOF'
export PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/root WINEPREFIX=/root/.wine
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
x=/tmp/xfer prefix=$(<"/tmp/xfer/prefix")
if [ -s "$prefix" ]; then
  tar -C /root -xf "$prefix"
else
  wine wineboot -i >/dev/null 2>&1; wineserver -w
  tar -C /root -cf $x/prefix.tar .wine
fi
echo "prefix ready at $(cut -d' ' -f1 /proc/uptime) s of guest time" >$x/times
# The command's own limit leaves the guest half a minute to report.
limit=$(($(<$x/limit) - $(cut -d. -f1 /proc/uptime) - 30))
cd "$(<$x/dir)" && eval "timeout -k 10 $((limit > 0 ? limit : 1)) $(<$x/cmd)" </dev/null >$x/stdout 2>$x/stderr
echo $? >$x/rc
wineserver -k 2>/dev/null
EOF

smp=${VELMORA_WIN32_SMP:-$(nproc)} mem=${VELMORA_WIN32_MEM:-4G}
share() { echo "local,path=${1//,/,,},mount_tag=$2,security_model=none,multidevs=remap$3"; }
say "booting an emulated x86-64 machine ($smp processors, $mem)"
# -smap off: with it, 32-bit Wine processes crash this guest kernel under TCG.
timeout "$timeout" qemu-system-x86_64 -nodefaults -machine q35 -accel tcg,thread=multi \
  -cpu max,-smap -smp "$smp" -m "$mem" -no-reboot -display none \
  -kernel "$kernel/vmlinuz" -initrd "$kernel/initrd.img" -append "console=ttyS0 quiet panic=-1" \
  -serial file:"$xfer/console.log" \
  -virtfs "$(share / hostroot ,readonly=on)" -virtfs "$(share "$xfer" xfer "")" \
  </dev/null >"$xfer/qemu.log" 2>&1 &
qemu_pid=$!
qrc=0
wait $qemu_pid || qrc=$?
qemu_pid=
cp "$xfer/console.log" "$cache/last-console.log" 2>/dev/null || true
if [ -s "$xfer/prefix.tar" ]; then
  rm -f "$cache"/prefix-*.tar && mv "$xfer/prefix.tar" "$prefix_tar"
fi
[ $action = run ] || { [ -s "$prefix_tar" ] || die "the guest made no Wine prefix; see $cache/last-console.log"; exit 0; }
cat "$xfer/stdout" 2>/dev/null || true
cat "$xfer/stderr" >&2 2>/dev/null || true
[ $qrc -ne 124 ] || { say "the guest ran out of time (${timeout}s)"; exit 124; }
[ -f "$xfer/rc" ] || { say "the guest failed (qemu exit $qrc); its console:"; tail -n 20 "$cache/last-console.log" >&2; exit 125; }
say "emulated run took ${SECONDS}s ($(cat "$xfer/times"))"
exit "$(<"$xfer/rc")"
}
