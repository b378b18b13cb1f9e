#!/usr/bin/env bash
# Builds the emulator the emulated-processor leg runs: Debian's Bochs source
# with Debian's own patches and ours (tests/bochs/bochs-*.patch: the
# processor faults that would otherwise fail the leg), configured for what
# scripts/bochs-run.sh needs (no display, no plugins, no debugger). Prints the
# binary's path. The binary is kept under build/bochs-emulator/, keyed by the
# source version and a hash of the patches and options, so a rerun takes no
# time; the source files are checked against their SHA-256.
#   bash scripts/build-bochs.sh        (root or sudo the first time: packages)
# CMAKE_BUILD_PARALLEL_LEVEL sets the jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# Debian's source package: the one trixie ships (the archive no longer
# serves bookworm's 2.7 tarball). Fetched by apt's own downloader, which
# checks each file's hash.
version=3.0+dfsg-1
upstream=3.0+dfsg
pool=http://deb.debian.org/debian/pool/main/b/bochs
files=(
  "bochs_$upstream.orig.tar.xz 78f6c73d4a6472d5130a87ab9dc306d02c7c71ed8e25b3a8ef642e2a7acd282b"
  "bochs_$version.debian.tar.xz c68fe1162aa485249467ec93707ccbf5d039b00d12815899fc2c819ec16d00df"
)
# Debian's configuration, less the displays, devices, debugger and
# processor extensions no test image uses; what the leg's models need
# (64-bit, AVX, EVEX, VMX, CET, protection keys) as Debian has it.
options=(
  --with-nogui --without-x --without-x11 --disable-plugins --disable-docbook
  --disable-debugger --disable-usb
  --enable-cpu-level=6 --enable-x86-64 --enable-fpu --enable-avx --enable-evex
  --enable-vmx=2 --enable-cet --enable-protection-keys --enable-a20-pin
  --enable-pci --enable-cdrom --enable-all-optimizations --enable-repeat-speedups
)
patches=(tests/bochs/bochs-*.patch)

key=$version-$(cat "${patches[@]}" | { cat; printf '%s\n' "${options[@]}"; } | sha256sum | cut -c1-12)
dest=$repo/build/bochs-emulator/$key
if [ -x "$dest/bochs" ]; then
  echo "$dest/bochs"
  exit 0
fi

bash scripts/install-deps.sh g++ make patch xz-utils >/dev/null
mkdir -p build/bochs-emulator
# One build at a time; whoever waited finds it done.
exec 9>build/bochs-emulator/.lock
flock 9
if [ -x "$dest/bochs" ]; then
  echo "$dest/bochs"
  exit 0
fi

src=build/bochs-emulator/source
mkdir -p "$src"
for f in "${files[@]}"; do
  read -r name sum <<<"$f"
  if ! echo "$sum  $src/$name" | sha256sum -c --status 2>/dev/null; then
    /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$pool/${name//+/%2b}" \
      "$src/$name" "SHA256:$sum" >"$src/fetch.log" 2>&1 ||
      { echo "build-bochs: could not fetch $name:" >&2; cat "$src/fetch.log" >&2; exit 1; }
  fi
done

start=$SECONDS
work=$(mktemp -d "$repo/build/bochs-emulator/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xf "$src/bochs_$upstream.orig.tar.xz" -C "$work" --strip-components=1
tar -xf "$src/bochs_$version.debian.tar.xz" -C "$work"
while read -r p; do
  case $p in ''|'#'*) continue ;; esac
  patch -d "$work" -p1 -s <"$work/debian/patches/$p"
done <"$work/debian/patches/series"
for p in "${patches[@]}"; do
  patch -d "$work" -p1 -s <"$p"
done
(
  cd "$work"
  ./configure -q "${options[@]}"
  make -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" bochs
) >"$work.log" 2>&1 || {
  echo "build-bochs: the build failed; the end of $work.log:" >&2
  tail -20 "$work.log" >&2
  exit 1
}
mkdir -p "$dest.tmp"
cp "$work/bochs" "$dest.tmp/bochs"
rm -rf "$dest" && mv "$dest.tmp" "$dest"
rm -f "$work.log"
echo "build-bochs: built Bochs $version with ${#patches[@]} patch(es) in $((SECONDS - start))s" >&2
echo "$dest/bochs"
