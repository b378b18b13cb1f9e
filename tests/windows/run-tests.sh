#!/usr/bin/env bash
# Runs the Lua tests and the host programs with the Windows lua.exe, from a
# folder holding lua.exe, lua51.dll, Velmora.dll, vtest.dll, host.exe, the
# Lua test scripts and cases.txt, and one folder per other host layout
# (scripts/ci-windows.sh stages it all). lua.exe
# finds modules in its current folder by default (.\?.dll, .\?.lua).
# WINE names the Wine loader (default: wine). Exit status 0 if all pass.
# VELMORA_TEST_TIMEOUT (seconds, default 300) bounds every test process: one
# still running then (e.g. hung at exit) is killed and counts as failed.
set -u
cd "$(dirname "$0")"
WINE=${WINE:-wine}
failed=0

# The tests run side by side (each is its own process; the emulated
# machine has cores to spare) and report in order. A crash report
# from Wine counts as a failure even when the exit status does not show it
# (a crash after main returns).
names=()
start=$SECONDS
limit=${VELMORA_TEST_TIMEOUT:-300}
check() {
  local i=${#names[@]}
  names+=("$1")
  shift
  (timeout -k 10 "$limit" "$@" >"results/$i.out" 2>&1; echo $? >"results/$i.status") &
}

rm -rf results && mkdir results
check module env VELMORA_GOLDEN_FILE=cases.txt "$WINE" lua.exe module_test.lua
for t in 1 2 8; do
  check "golden threads=$t" env OMP_NUM_THREADS=$t VELMORA_GOLDEN_FILE=cases.txt \
    "$WINE" lua.exe golden_test.lua
done
check "host lifecycle" "$WINE" host.exe lifecycle .
# Where the host's Lua API lives. The runs above use lua.exe + lua51.dll; the
# other layouts are in folders of their own (scripts/ci-windows.sh stages them).
#   folder    the host                                   layout_test.lua
layouts=(
  "lua5.1     lua.exe + lua5.1.dll                       render"
  "embedded   Lua linked into lua.exe, API exported      render"
  "stranger   the same, plus an unrelated lua51.dll      stranger"
  "sealed     Lua linked into lua.exe, nothing exported  refused"
)
for row in "${layouts[@]}"; do
  read -r folder _ <<<"$row"
  check "layout $folder" env -C "$folder" VELMORA_GOLDEN_FILE=cases.txt "$WINE" lua.exe \
    layout_test.lua "${row##* }"
done
# The fast core against the reference, for every vector variant this
# processor runs (the golden runs above use only the widest). The random
# sets and the other exact tests are each shared between
# VELMORA_EXACT_SHARDS processes (default 1), the latter by GoogleTest's own
# sharding.
random_sets=Exact.RandomArgumentSetsMatchReference
shards=${VELMORA_EXACT_SHARDS:-1}
for k in $(seq 0 $((shards - 1))); do
  check "exact $k/$shards" env GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$k \
    "$WINE" exact_test.exe --gtest_filter=-$random_sets
  check "exact random sets $k/$shards" env VELMORA_EXACT_CASES=${VELMORA_EXACT_CASES:-300} \
    VELMORA_EXACT_SHARD=$k/$shards "$WINE" exact_test.exe --gtest_filter=$random_sets
done
check "host threads" "$WINE" host.exe threads .
# Several thread-heavy hosts side by side, to catch a process that finishes
# its work but never exits: the threads its workers leave behind end while
# the process does, the case that once hung at exit now and then.
if [ "${VELMORA_EXIT_STRESS:-0}" -gt 0 ]; then
  for n in $(seq "$VELMORA_EXIT_STRESS"); do
    check "host threads, exit stress $n" "$WINE" host.exe threads .
  done
fi
wait

for i in "${!names[@]}"; do
  out=$(tr -d '\r' <"results/$i.out")
  status=$(cat "results/$i.status")
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    failed=$((failed + 1))
    if [ -n "$out" ]; then why="hung after its output, e.g. at exit"; else why="hung or too slow"; fi
    printf 'FAIL %s: still running after %ds, killed (%s)\n%s\n' "${names[$i]}" "$limit" "$why" "$out"
  elif [ "$status" -ne 0 ] || grep -q 'Unhandled\|page fault' <<<"$out"; then
    failed=$((failed + 1))
    printf 'FAIL %s (exit %d)\n%s\n' "${names[$i]}" "$status" "$out"
  else
    # The exact test's own summary names the variants run and the one chosen.
    summary=$(grep -m1 '^random argument sets compared' <<<"$out" || tail -n1 <<<"$out")
    printf 'ok   %s: %s\n' "${names[$i]}" "$summary"
  fi
done
echo "all tests done in $((SECONDS - start))s"
echo "windows tests: $failed failed"
[ $failed -eq 0 ]
