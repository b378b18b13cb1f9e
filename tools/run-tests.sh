#!/usr/bin/env bash
# Builds Velmora and runs every test: the core in process (GoogleTest), the
# module through lua5.1 and luajit, and host programs embedding Lua.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Windows: Velmora.dll for 32- and 64-bit Windows, checked and tested in a
# Windows Lua 5.1 under Wine.
bash tools/ci-windows.sh
