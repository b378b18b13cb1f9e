#!/usr/bin/env bash
# Hosts that exit at once: COUNT processes of each of four scripts, JOBS at
# a time, beside LOAD busy loops (default: one per processor), through the
# interpreter command given (run from a folder where it finds Velmora and
# the tests' vtest module); CASES (default: all four) picks some:
#   require         require "Velmora", then exit (its workers starting)
#   call            require, one 1280x800 call on all threads, exit
#   no-module       require "vtest" only: the same host without Velmora
#   no-module-call  vtest's 1280x800 image, no call
# A run fails when it exits non-zero or prints anything (a crash, an
# assertion of the loader, a Wine client error). Prints the failures per
# script, the module's beside the same host's without it.
#   bench/exit_stress.sh COUNT JOBS LUA...
# e.g. from build/:                 LUA_CPATH='./?.so' bash ../bench/exit_stress.sh 2000 8 lua5.1
#      from a Windows stage folder:  bash exit_stress.sh 2000 8 wine64 lua.exe
# Under Wine, keep one wineserver up for the whole run (`wineserver -p`):
# a run that starts a new Wine session also starts its helper processes
# (wineboot, explorer), whose own failures without a display would be
# counted against the host.
set -u
count=$1 jobs=$2
shift 2
load=${LOAD:-$(nproc)}
image='local t = require "vtest" local img = t.image(1280, 800, 1)'
call='require "Velmora".Sketch(img, 1280, 800, 10, 30, 70, 20, 1, 0, 1, 50, 50, 20, 10, 1, false)'
names=(require call no-module no-module-call)
scripts=('require "Velmora"' "$image $call" 'require "vtest"' "$image")
cases=" ${CASES:-${names[*]}} "

busy=()
for _ in $(seq "$load"); do
  (while :; do :; done) &
  busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT

out=$(mktemp -d)
for i in "${!scripts[@]}"; do
  [[ $cases == *" ${names[$i]} "* ]] || continue
  # Each run: its status, and what it printed, in a file of its own.
  seq "$count" | xargs -P "$jobs" -I{} sh -c '"$@" > "$0/run.{}" 2>&1; echo $? >> "$0/run.{}"' \
    "$out" "$@" -e "${scripts[$i]}"
  failed=0
  for f in "$out"/run.*; do
    [ "$(cat "$f")" = 0 ] || failed=$((failed + 1))
  done
  first=$(grep -hv '^0$' "$out"/run.* | sort | uniq -c | sort -rn | head -3)
  printf '%-15s %d of %d failed%s\n' "${names[$i]}" "$failed" "$count" "${first:+; most seen:}"
  [ -z "$first" ] || sed 's/^/    /' <<<"$first"
  rm -f "$out"/run.*
done
rmdir "$out"
