#!/usr/bin/env bash
# A host that cannot start threads: Sketch must still render, with the same
# bytes, and the host must live on. The interpreter renders
# tests/lua/thread_limit.lua once on one thread (the expected bytes), then
# with thread creation refused from the first or the third on (a preloaded
# library), and under address-space limits with an absurd OMP_NUM_THREADS.
#   thread_limit_test.sh LUA REFUSE_THREADS_LIBRARY   (LUA_CPATH/LUA_PATH set by the caller)
set -u
lua=$1
refuse=$2
script=$(dirname "$0")/lua/thread_limit.lua
hashes() { sed 's/ threads=.*//'; }
last_threads() { tail -n 1 | sed -n 's/.* threads=//p'; }

want=$(OMP_NUM_THREADS=1 "$lua" "$script") || { echo "unlimited run failed"; exit 1; }
echo "one thread, no limit:"
echo "$want"
failed=0
check() {  # description, status, output
  echo "$1 (exit $2):"
  echo "$3"
  if [ "$2" -ne 0 ] || [ "$(hashes <<<"$3")" != "$(hashes <<<"$want")" ]; then
    echo "FAIL: $1: the host died or the bytes differ"
    failed=1
  fi
}

# Allowed creations -> the most threads the process may have (the host's
# own, the first worker, the ones it started).
for allowed in 0:1 2:3; do
  got=$(LD_PRELOAD=$refuse REFUSE_THREADS_AFTER=${allowed%:*} "$lua" "$script" 2>&1)
  status=$?
  check "thread creation refused after ${allowed%:*}" $status "$got"
  threads=$(last_threads <<<"$got")
  if [ "${threads:-99}" -gt "${allowed#*:}" ]; then
    echo "FAIL: $threads threads with creation refused after ${allowed%:*}"
    failed=1
  fi
done
for limit_kb in 16000 40000; do
  got=$(ulimit -v $limit_kb && OMP_NUM_THREADS=100000 "$lua" "$script" 2>&1)
  check "ulimit -v $limit_kb, OMP_NUM_THREADS=100000" $? "$got"
done
exit $failed
