#!/usr/bin/env bash
# Checks what a built Velmora.dll needs and offers, as a host loads it:
#   check-dll.sh DLL i686|x86_64
# It must be a DLL for that architecture, import from KERNEL32.dll and
# msvcrt.dll only (runtimes linked in, no other DLL to ship; the Lua API is
# found in the host at load time), and export luaopen_Velmora only.
set -euo pipefail
dll=$1 arch=$2
objdump=$arch-w64-mingw32-objdump
case $arch in
  i686) format=pei-i386 ;;
  x86_64) format=pei-x86-64 ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
info=$($objdump -p "$dll")
fail=0
if ! grep -q "file format $format" <<<"$info"; then
  echo "FAIL $dll: not $format"
  fail=1
fi
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$info" | sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "FAIL $dll imports: $imports(want KERNEL32.dll msvcrt.dll)"
  fail=1
fi
# The export names follow the "[Ordinal/Name Pointer] Table" heading.
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' <<<"$info" |
  tr '\n' ' ')
if [ "$exports" != "luaopen_Velmora " ]; then
  echo "FAIL $dll exports: ${exports:-nothing} (want luaopen_Velmora)"
  fail=1
fi
[ $fail -eq 0 ] && echo "ok   $dll ($format): imports $imports; exports $exports"
exit $fail
