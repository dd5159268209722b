#!/usr/bin/env bash
# Builds and runs every test: the unit tests under ASan+UBSan (g++), then each
# fuzz target for a bounded number of runs (clang + libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --fuzz
jobs=$(nproc)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
echo "== fuzz targets (bounded runs)"
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DORV_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
echo "== unit tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure
