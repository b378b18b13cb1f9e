#!/usr/bin/env bash
# The Windows leg of the tests. Cross-builds Velmora.dll for 32-bit and
# 64-bit Windows with MinGW, checks what the DLLs import and export, builds
# a Windows Lua 5.1 (lua51.dll + lua.exe) and runs the Lua tests and the
# host programs in it: 64-bit under Wine on this machine, 32-bit under
# 32-bit Wine through the win32-guest runner (an emulated machine where
# 32-bit code cannot run here). The golden test compares every render's
# bytes with the hashes the Linux build pins.
#   bash scripts/ci-windows.sh        (root or sudo: installs its packages)
# Everything it builds lands in build/win32 and build/win64.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
jobs=$(nproc)

# The guest runner lives in the shared tools folder beside the clone (or
# beside its parent, for a worktree one level further down).
runner=${VELMORA_WIN32_GUEST:-$(dirname "$repo")/shared/tools/win32-guest/run}
[ -x "$runner" ] || runner=$(dirname "$(dirname "$repo")")/shared/tools/win32-guest/run

bash scripts/install-deps.sh \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
  wine wine64 dpkg-dev patch make cmake \
  googletest >/dev/null

# The Lua source comes through apt too: fetch it before the guest setup
# starts using apt in the background.
bash scripts/build-windows-lua.sh i686 build/win32/lua
setup_log=$repo/build/win32/guest-setup.log
"$runner" --setup-only >"$setup_log" 2>&1 &
setup_pid=$!
bash scripts/build-windows-lua.sh x86_64 build/win64/lua

failed=()
for arch in i686 x86_64; do
  case $arch in i686) dir=build/win32 ;; x86_64) dir=build/win64 ;; esac
  cmake -S . -B $dir --toolchain cmake/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_WINDOWS_TESTS=ON >/dev/null
  cmake --build $dir -j"$jobs" >/dev/null
  bash tests/windows/check-dll.sh $dir/Velmora.dll $arch || failed+=("$arch DLL check")
  # One flat folder: lua.exe finds .\?.dll and .\?.lua in its current folder.
  rm -rf $dir/stage && mkdir -p $dir/stage
  cp $dir/lua/lua.exe $dir/lua/lua51.dll $dir/Velmora.dll \
    $dir/tests/windows/vtest.dll $dir/tests/windows/host.exe $dir/tests/windows/exact_test.exe \
    tests/lua/*.lua tests/golden/cases.txt tests/windows/run-tests.sh $dir/stage/
  # The other host layouts (tests/windows/run-tests.sh), each in a folder of
  # its own: the stage's lua.exe is the lua51.dll one.
  for layout in lua5.1 embedded sealed stranger; do
    mkdir $dir/stage/$layout
    cp $dir/Velmora.dll $dir/tests/windows/vtest.dll tests/lua/*.lua tests/golden/cases.txt \
      $dir/stage/$layout/
  done
  cp $dir/lua/lua5.1/* $dir/stage/lua5.1/
  cp $dir/lua/embedded/lua.exe $dir/stage/embedded/
  cp $dir/lua/sealed/lua.exe $dir/stage/sealed/
  # Lua linked into the exe, and an unrelated lua51.dll beside it.
  cp $dir/lua/embedded/lua.exe $dir/lua/lua51.dll $dir/stage/stranger/
done

echo "== 64-bit Windows (Wine)"
(
  export WINEPREFIX=$repo/build/win64/wineprefix WINELOADER=/usr/lib/wine/wine64
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINE=/usr/lib/wine/wine64
  [ -d "$WINEPREFIX" ] || { $WINE wineboot -i >/dev/null 2>&1 || true; }
  status=0
  # Plus six more thread-heavy hosts at once: each must also exit in time.
  VELMORA_EXIT_STRESS=6 bash build/win64/stage/run-tests.sh || status=$?
  /usr/lib/wine/wineserver -w || true
  exit $status
) || failed+=("64-bit tests")

echo "== 32-bit Windows (32-bit Wine, win32-guest)"
setup_status=0
wait $setup_pid || setup_status=$?
cat "$setup_log"
if [ $setup_status -ne 0 ]; then
  failed+=("win32-guest setup")
else
  # The emulated machine is slow (its slowest test takes minutes on a busy
  # host): a longer limit per test, still inside the guest's own.
  "$runner" --timeout 900 build/win32/stage -- env VELMORA_TEST_TIMEOUT=780 bash run-tests.sh ||
    failed+=("32-bit tests")
fi

if ((${#failed[@]})); then
  printf 'Windows leg FAILED after %ds: %s\n' $SECONDS "${failed[*]}"
  exit 1
fi
echo "Windows leg passed in ${SECONDS}s"
