#!/usr/bin/env bash
# The module exports its opener and nothing else, and leaves the Lua API to
# the host: no Lua library among its dependencies.
set -euo pipefail
so="$1"
defined=$(nm -D --defined-only "$so" | awk '$2 ~ /^[A-Za-z]$/ {print $3}' | sort)
if [ "$defined" != "luaopen_Velmora" ]; then
  echo "unexpected exports:"; echo "$defined"; exit 1
fi
if readelf -d "$so" | grep -E 'NEEDED.*lib(lua|luajit)' ; then
  echo "linked against a Lua library"; exit 1
fi
if ! readelf -d "$so" | grep -q 'NODELETE'; then
  echo "module can be unloaded while worker threads may run its code"; exit 1
fi
echo "1 passed, 0 failed"
