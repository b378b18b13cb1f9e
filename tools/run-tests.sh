#!/usr/bin/env bash
# Builds Velmora and runs every test: the core in process (GoogleTest), the
# module through lua5.1 and luajit, and host programs embedding Lua.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Benchmarks: a one-iteration smoke run only (timings are not tested).
if [ -x build/bench/sketch_bench ]; then
  build/bench/sketch_bench --benchmark_filter='1080p/(fast|copy)/threads:1' \
    --benchmark_min_time=0 >/dev/null
fi
