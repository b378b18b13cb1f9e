#!/usr/bin/env bash
# A host whose address space is nearly used up cannot start threads: Sketch
# must still render, with the same bytes, and the host must live on. Also an
# absurd OMP_NUM_THREADS. The interpreter renders tests/lua/thread_limit.lua
# once unlimited on one thread (the expected bytes), then under address-space
# limits that let no worker, or only some, be created.
#   thread_limit_test.sh LUA   (LUA_CPATH/LUA_PATH set by the caller)
set -u
lua=$1
script=$(dirname "$0")/lua/thread_limit.lua
hashes() { sed 's/ threads=.*//'; }

want=$(OMP_NUM_THREADS=1 "$lua" "$script") || { echo "unlimited run failed"; exit 1; }
echo "one thread, no limit:"
echo "$want"
failed=0
for limit_kb in 16000 40000; do
  got=$(ulimit -v $limit_kb && OMP_NUM_THREADS=100000 "$lua" "$script" 2>&1)
  status=$?
  echo "ulimit -v $limit_kb, OMP_NUM_THREADS=100000 (exit $status):"
  echo "$got"
  if [ $status -ne 0 ] || [ "$(hashes <<<"$got")" != "$(hashes <<<"$want")" ]; then
    echo "FAIL: under ulimit -v $limit_kb the host died or the bytes differ"
    failed=1
  fi
done
exit $failed
