#!/usr/bin/env bash
# Builds Velmora and runs every test: the core in process (GoogleTest), the
# module through lua5.1 and luajit, and host programs embedding Lua.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Sanitizer leg: the same suite with AddressSanitizer + UBSan on every
# target (core, module, tests, hosts); any report aborts its test.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=ON -DVELMORA_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# Fuzzing leg: the Lua binding and the core built with clang, libFuzzer,
# ASan and UBSan, run for a minute from the seed corpus (new inputs go to
# build-fuzz/corpus). Any crash, sanitizer report or broken check fails.
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON
cmake --build build-fuzz -j"$(nproc)"
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/velmora_fuzz -max_total_time=60 -max_len=512 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus
