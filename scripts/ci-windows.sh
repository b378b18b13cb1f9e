#!/usr/bin/env bash
# The Windows leg of the tests. Cross-builds Velmora.dll for 32-bit and
# 64-bit Windows with MinGW, checks what the DLLs import and export, builds
# a Windows Lua 5.1 (lua51.dll + lua.exe) and runs the Lua tests and the
# host programs in it: 64-bit under Wine, 32-bit under 32-bit Wine through
# scripts/win32-run.sh (natively where this machine runs 32-bit code, else
# in an emulated machine). The golden test compares every render's bytes
# with the hashes the Linux build pins. Last, each architecture's release zip
# is built again in a second folder and must come out byte-identical.
#   bash scripts/ci-windows.sh        (root or sudo: installs its packages)
# Everything it builds lands in build/win32 and build/win64 (the second
# builds in build/win-repro).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
times=()
lap() { times+=("$1 $((SECONDS - lap_start))s"); lap_start=$SECONDS; }
lap_start=$SECONDS

bash scripts/install-deps.sh \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
  wine wine64 dpkg-dev patch make cmake zip \
  googletest >/dev/null

# The Lua source comes through apt too: fetch it before the 32-bit runner's
# setup starts using apt in the background.
bash scripts/build-windows-lua.sh i686 build/win32/lua
mode=$(bash scripts/win32-run.sh --mode)
setup_log=$repo/build/win32/runner-setup.log
bash scripts/win32-run.sh --setup >"$setup_log" 2>&1 &
setup_pid=$!
bash scripts/build-windows-lua.sh x86_64 build/win64/lua

failed=()
for arch in i686 x86_64; do
  case $arch in i686) dir=build/win32 ;; x86_64) dir=build/win64 ;; esac
  cmake -S . -B $dir --toolchain cmake/mingw-$arch.cmake --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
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

lap build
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

lap "64-bit tests"

# Natively, the exact test also gets thousands of random sets: every variant
# this processor runs, at 1, 2 and 8 threads, in four processes at once (on
# a busy host one takes minutes: a 600 s limit per test).
# Emulated, each Wine process is slow (on a busy host its slowest test takes
# over ten minutes): the usual 300 sets in two processes, and a longer limit
# per test, well inside the guest's own so that a test out of time is named.
if [ "$mode" = native ]; then
  cases=${VELMORA_WIN32_EXACT_CASES:-5000}
  echo "== 32-bit Windows (32-bit Wine, native; exact test with $cases random sets)"
  run32=(--timeout 900 build/win32/stage -- env VELMORA_EXACT_CASES="$cases" VELMORA_EXACT_SHARDS=4 \
    VELMORA_TEST_TIMEOUT=600 bash run-tests.sh)
else
  echo "== 32-bit Windows (32-bit Wine in an emulated x86-64 machine; exact test with 300 random sets)"
  run32=(--timeout 1500 build/win32/stage -- env VELMORA_TEST_TIMEOUT=1200 VELMORA_EXACT_SHARDS=2 bash run-tests.sh)
fi
setup_status=0
wait $setup_pid || setup_status=$?
if [ $setup_status -ne 0 ]; then
  cat "$setup_log"
  failed+=("32-bit runner setup")
else
  bash scripts/win32-run.sh "${run32[@]}" || failed+=("32-bit tests")
fi
lap "32-bit tests ($mode)"

# The release zips, built again from scratch in other folders: DLLs and
# zips must be byte-identical (cmake/VelmoraPackage.cmake).
echo "== release zips"
for arch in i686 x86_64; do
  case $arch in i686) dir=build/win32 ;; x86_64) dir=build/win64 ;; esac
  again=build/win-repro/$arch
  rm -rf $again $dir/Velmora-*.zip
  cmake -S . -B $again --toolchain cmake/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_BUILD_TESTS=OFF >/dev/null
  for d in $dir $again; do cmake --build $d -j"$jobs" --target package >/dev/null; done
  zip=$(cd $dir && ls Velmora-*.zip)
  if cmp -s $dir/Velmora.dll $again/Velmora.dll && cmp -s $dir/$zip $again/$zip; then
    echo "ok   $zip reproducible: $(sha256sum <$dir/$zip | cut -d' ' -f1)"
  else
    sha256sum $dir/Velmora.dll $again/Velmora.dll $dir/$zip $again/$zip
    failed+=("$arch release zip not reproducible")
  fi
done
lap "release zips"
echo "Windows leg times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g')"

if ((${#failed[@]})); then
  printf 'Windows leg FAILED after %ds: %s\n' $SECONDS "${failed[*]}"
  exit 1
fi
echo "Windows leg passed in ${SECONDS}s"
