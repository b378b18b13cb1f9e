#!/usr/bin/env bash
# Builds Velmora and runs every test: the core in process (GoogleTest), the
# module through lua5.1 and luajit, and host programs embedding Lua.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Warnings are errors here (VELMORA_WERROR), so the tree stays clean.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON -DVELMORA_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Installing: LuaRocks builds the checkout into a scratch tree, then lua5.1
# and luajit load the module from that tree's paths (luajit renders with
# it); `cmake --install --prefix` must put it under lib/lua/5.1.
install_check=$(mktemp -d)
CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" luarocks --lua-version=5.1 make --tree "$install_check/rocks"
(
  eval "$(luarocks --lua-version=5.1 --tree "$install_check/rocks" path)"
  # Loaded from the tree, not from build/ or the current folder.
  TREE="$install_check/rocks" lua5.1 -e '
    local V = require "Velmora"
    assert(package.loaded.Velmora == V and type(V.Sketch) == "function")
    assert(select("#", V.Sketch(nil, 0, 0, 10, 0, 70, 0, 1, 0, 0, 0, 0, 0, 0, 1, "done")) == 1)
    assert(V.Sketch(nil, 0, 0, 10, 0, 70, 0, 1, 0, 0, 0, 0, 0, 0, 1, "done") == "done")
    assert(select("#", V.Sketch(nil, 4, 4, 10, 0, 70, 0, 1, 0, 0, 0, 0, 0, 0, 1, true)) == 0)
    for dir in package.cpath:gmatch("[^;]+") do
      local f = io.open((dir:gsub("%?", "Velmora")))
      if f then f:close(); assert(dir:find(os.getenv("TREE"), 1, true), dir); break end
    end
    print("lua5.1: Velmora from the LuaRocks tree")'
  luajit examples/ffi_sketch.lua "$install_check/rocks.pam" 64 48
)
cmake --install build --prefix "$install_check/prefix"
test -f "$install_check/prefix/lib/lua/5.1/Velmora.so"
rm -rf "$install_check"
echo "install checks passed"


# Benchmarks: a one-iteration smoke run only (timings are not tested).
if [ -x build/bench/sketch_bench ]; then
  build/bench/sketch_bench --benchmark_filter='1080p/(fast|copy)/threads:1' \
    --benchmark_min_time=0 >/dev/null
fi

# LOVE leg: the module in a real game engine, headless.
bash scripts/ci-love.sh

# Web leg: the playground (WebAssembly) in headless Chromium, against the
# golden table and the module built above.
bash scripts/ci-web.sh

# 64-bit Arm leg: the core, module and in-process tests cross-built with the
# scalar kernel alone, run under an emulator.
bash scripts/ci-aarch64.sh

# Sanitizer leg: the same suite with AddressSanitizer + UBSan on every
# target (core, module, tests, hosts); any report aborts its test.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCH=OFF -DVELMORA_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# Fuzzing leg: the Lua binding and the core built with clang, libFuzzer,
# ASan and UBSan, run for a minute from the seed corpus (new inputs go to
# build-fuzz/corpus). Any crash, sanitizer report or broken check fails.
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_EXAMPLES=OFF -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON
cmake --build build-fuzz -j"$(nproc)"
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/velmora_fuzz -max_total_time=60 -max_len=512 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus
# The renderer's decoders on hostile bytes, 30 s from its test fixtures.
mkdir -p build-fuzz/decode-seeds build-fuzz/decode-corpus
build/tools/velmora/tests/make_fixtures build-fuzz/decode-seeds
build-fuzz/tools/velmora/velmora_decode_fuzz -max_total_time=30 -max_len=65536 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/decode- build-fuzz/decode-corpus build-fuzz/decode-seeds

# Windows: Velmora.dll for 32- and 64-bit Windows, checked and tested in a
# Windows Lua 5.1 under Wine.
bash scripts/ci-windows.sh

# Emulated processors: the 32-bit Windows build's core in a bare test image
# under Bochs, every kernel variant (AVX-512 included) and the variant choice.
bash scripts/ci-bochs.sh
