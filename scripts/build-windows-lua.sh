#!/usr/bin/env bash
# Builds a Windows Lua 5.1 (lua51.dll + lua.exe) from Debian's own Lua 5.1
# source with MinGW: the interpreter the Windows tests run in.
#   scripts/build-windows-lua.sh ARCH OUTDIR     ARCH: i686 | x86_64
# The source is fetched once into build/lua-src (apt-get source; a deb-src
# entry for the configured archive is added if there is none). Needs the
# -posix MinGW compilers (scripts/ci-windows.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: build-windows-lua.sh i686|x86_64 OUTDIR}
out=${2:?usage: build-windows-lua.sh i686|x86_64 OUTDIR}
triple=$arch-w64-mingw32
src_root=$PWD/build/lua-src

fetch_source() {
  if ls "$src_root"/lua5.1-*/src/lua.c >/dev/null 2>&1; then return; fi
  if ! apt-get source --print-uris lua5.1 >/dev/null 2>&1; then
    # Same archive as the binary packages, source side. Debian 12 keeps
    # them in deb822 .sources files; older setups in sources.list.
    local SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    local f=/etc/apt/sources.list.d/velmora-deb-src
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
      sed -n 's/^Types: *deb$/Types: deb-src/; p' /etc/apt/sources.list.d/*.sources \
        | $SUDO tee "$f.sources" >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
        | $SUDO tee "$f.list" >/dev/null
    fi
    $SUDO apt-get update -q >/dev/null
  fi
  rm -rf "$src_root.tmp" && mkdir -p "$src_root.tmp"
  (cd "$src_root.tmp" && apt-get source -q lua5.1 >/dev/null 2>&1) || {
    echo "apt-get source lua5.1 failed" >&2
    exit 1
  }
  rm -rf "$src_root" && mv "$src_root.tmp" "$src_root"
}

fetch_source
src=$(ls -d "$src_root"/lua5.1-*/ | head -n1)
work=$PWD/build/lua-$arch
rm -rf "$work" && mkdir -p "$work"
cp -a "$src"/. "$work"/
# Debian's build patch replaces Lua's makefile with a libtool one for
# Linux; Lua's own makefile is the one that knows how to make a DLL.
patch_file=$(ls "$src"/debian/patches/*debian_make* | head -n1)
(cd "$work" && patch -s -R -p1 < "$patch_file")
make -s -C "$work"/src \
  CC="$triple-gcc-posix" \
  LUA_A=lua51.dll LUA_T=lua.exe \
  AR="$triple-gcc-posix -shared -static-libgcc -o" RANLIB="$triple-strip --strip-unneeded" \
  MYCFLAGS="-DLUA_BUILD_AS_DLL -w" MYLIBS= MYLDFLAGS="-s -static-libgcc" \
  lua.exe >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
cp "$work"/src/lua51.dll "$work"/src/lua.exe "$out"/
echo "Windows Lua ($arch): $out/lua.exe $out/lua51.dll"

# The same Lua as other hosts provide it, for the layout tests:
#   lua5.1/    lua.exe + lua5.1.dll
#   embedded/  Lua linked into lua.exe, its API exported from the executable
#   sealed/    Lua linked into lua.exe, nothing exported
cc=$triple-gcc-posix
cd "$work"/src
core=$(ls ./*.o | grep -v '^\./lua\.o$')
mkdir -p "$out"/lua5.1 "$out"/embedded "$out"/sealed
$cc -shared -s -static-libgcc -o "$out"/lua5.1/lua5.1.dll $core
$cc -s -static-libgcc -o "$out"/lua5.1/lua.exe lua.o "$out"/lua5.1/lua5.1.dll
# The core's objects are built to export the API (LUA_BUILD_AS_DLL); lua.c
# once more, calling it directly instead of through a DLL's imports.
$cc -O2 -w -DLUA_BUILD_AS_DLL -DLUA_LIB -c lua.c -o "$work"/lua-embedded.o
$cc -s -static-libgcc -o "$out"/embedded/lua.exe "$work"/lua-embedded.o $core
$cc -O2 -w -s -static-libgcc -o "$out"/sealed/lua.exe $(ls ./*.c | grep -v 'luac\.c$\|print\.c$')
cd - >/dev/null
echo "Windows Lua ($arch): $out/lua5.1, $out/embedded, $out/sealed"
