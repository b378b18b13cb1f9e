#!/usr/bin/env bash
# The 32-bit Windows DLL beside the 64-bit one on this machine, under 32-bit
# and 64-bit Wine: Sketch at one thread and at all threads, the sets of
# bench/sets.lua at 1080p and 4K, the fastest of CALLS x ROUNDS calls per
# DLL. The DLLs take turns, a host process (bench/sketch_timer.cpp) each
# per round, the order turned round every round. Prints each DLL's times,
# each 32-bit one's ratio to its 64-bit partner (label 32X to 64X, else
# the last 64-bit DLL named), and each set's time over plain; fails if two
# DLLs give different bytes.
#   bench/wine_bench.sh [LABEL=Velmora.dll ...]
# Without DLLs: builds build/win32 and build/win64 (MinGW, as
# scripts/ci-windows.sh does) and compares their DLLs, 32 and 64. With
# them, e.g. an older build's beside this one:
#   bench/wine_bench.sh 32old=old/win32/Velmora.dll 64old=old/win64/Velmora.dll \
#     32=build/win32/Velmora.dll 64=build/win64/Velmora.dll
# CALLS (default 5) and ROUNDS (default 4) in the environment; output and
# stages in build/wine-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
calls=${CALLS:-5}
rounds=${ROUNDS:-4}
out=build/wine-bench

# 32-bit Wine is a 32-bit program: where the processor or the kernel cannot
# run 32-bit x86 code, it does not start at all.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "wine_bench: this machine cannot execute 32-bit x86 code (or 32-bit Wine is" \
    "missing: /usr/lib/wine/wine does not run); no 32-bit figures here." >&2
  exit 2
fi

for arch in i686 x86_64; do
  case $arch in i686) dir=build/win32 ;; x86_64) dir=build/win64 ;; esac
  [ -x $dir/lua/lua.exe ] || bash scripts/build-windows-lua.sh $arch $dir/lua >/dev/null
  [ -f $dir/CMakeCache.txt ] ||
    cmake -S . -B $dir --toolchain cmake/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=Release \
      -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_WINDOWS_TESTS=ON >/dev/null
  cmake --build $dir -j4 --target Velmora sketch_timer >/dev/null
done
(($#)) || set -- 32=build/win32/Velmora.dll 64=build/win64/Velmora.dll

# A PE file's machine: 14c (x86) or 8664 (x86-64).
machine() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' '
}

# One stage folder per DLL, with the host of its bitness.
labels=() bits=()
rm -rf $out && mkdir -p $out
for arg in "$@"; do
  label=${arg%%=*} dll=${arg#*=}
  case $(machine "$dll") in
    014c) b=32 dir=build/win32 ;;
    8664) b=64 dir=build/win64 ;;
    *) echo "wine_bench: $dll is not an x86 or x86-64 DLL" >&2; exit 1 ;;
  esac
  mkdir $out/$label
  cp "$dll" $out/$label/Velmora.dll
  cp $dir/lua/lua51.dll $dir/tests/windows/sketch_timer.exe bench/sets.lua $out/$label/
  labels+=("$label") bits+=("$b")
done

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run() {  # label threads round
  local i=$1 loader=/usr/lib/wine/wine64 prefix=$repo/build/win64/wineprefix
  if [ "${bits[$i]}" = 32 ]; then loader=/usr/lib/wine/wine prefix=$repo/build/win32/wineprefix; fi
  local env=(env WINEPREFIX="$prefix" WINELOADER="$loader")
  [ "$2" = all ] || env+=(OMP_NUM_THREADS="$2")
  local status=0
  (cd $out/${labels[$i]} && "${env[@]}" "$loader" sketch_timer.exe "$calls") \
    >$out/last.txt || status=$?
  sed "s/^/${labels[$i]} $2 $3 /" $out/last.txt >>$out/times.txt
  if [ $status -ne 0 ] || [ "$(wc -l <$out/last.txt)" -ne 6 ]; then
    echo "wine_bench: ${labels[$i]}, threads $2, round $3: the host failed (status $status)" >&2
    exit 1
  fi
}
for prefix in build/win32/wineprefix:wine build/win64/wineprefix:wine64; do
  [ -d "${prefix%%:*}" ] || WINEPREFIX=$repo/${prefix%%:*} /usr/lib/wine/${prefix##*:} \
    wineboot -i >/dev/null 2>&1 || true
done

echo "$calls calls x $rounds rounds per DLL, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
n=${#labels[@]}
for threads in 1 all; do
  for ((r = 0; r < rounds; ++r)); do
    for ((k = 0; k < n; ++k)); do
      if ((r % 2)); then run $((n - 1 - k)) $threads $r; else run $k $threads $r; fi
    done
  done
done

# Each 32-bit DLL's partner for the ratios.
last64=""
for ((k = 0; k < n; ++k)); do [ "${bits[$k]}" = 64 ] && last64=${labels[$k]}; done
pairs=""
for ((k = 0; k < n; ++k)); do
  [ "${bits[$k]}" = 32 ] || continue
  partner=$last64
  for ((j = 0; j < n; ++j)); do
    [ "${labels[$j]}" = "64${labels[$k]#32}" ] && [ "${bits[$j]}" = 64 ] && partner=${labels[$j]}
  done
  [ -n "$partner" ] && pairs+="${labels[$k]}:$partner "
done
awk -v labels="${labels[*]}" -v pairs="$pairs" '
  { key = $2 " " $4 " " $5; t = $6 + 0
    if (!((key, $1) in best) || t < best[key, $1]) best[key, $1] = t
    if (!(key in hash)) { hash[key] = $7; order[++rows] = key }
    else if (hash[key] != $7) { bad = bad "\n  " key ": " $1 " differs" } }
  END {
    n = split(labels, L, " "); m = split(pairs, P, " ")
    head = "| threads | set | size |"; line = "|---|---|---|"
    for (i = 1; i <= n; ++i) { head = head " " L[i] " ms |"; line = line "---|" }
    for (i = 1; i <= m; ++i) { split(P[i], ab, ":"); head = head " " ab[1] " / " ab[2] " |"
      line = line "---|" }
    for (i = 1; i <= n; ++i) { head = head " " L[i] " / plain |"; line = line "---|" }
    print head; print line
    for (r = 1; r <= rows; ++r) {
      split(order[r], k, " "); row = "| " k[1] " | " k[2] " | " k[3] " |"
      plain = k[1] " plain " k[3]
      for (i = 1; i <= n; ++i) row = row sprintf(" %.2f |", best[order[r], L[i]])
      for (i = 1; i <= m; ++i) { split(P[i], ab, ":")
        row = row sprintf(" %.2f |", best[order[r], ab[1]] / best[order[r], ab[2]]) }
      for (i = 1; i <= n; ++i) row = row sprintf(" %.2f |", best[order[r], L[i]] / best[plain, L[i]])
      print row
    }
    if (bad != "") { print "different bytes:" bad; exit 1 }
  }' $out/times.txt
