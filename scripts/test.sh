#!/usr/bin/env bash
# Builds and runs every test: each fuzz target for a bounded number of runs
# (clang + libFuzzer), then the unit tests under ASan+UBSan (g++). About 15
# minutes on 8 cores (far longer on 2) and about 1.5 GB of disk.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS
phase() { printf '\n==== [%s/5] %s (%ds so far)\n' "$1" "$2" "$((SECONDS - started))"; }

phase 1 "dependencies"
bash scripts/deps.sh --fuzz

phase 2 "building the fuzz targets (clang, build-fuzz/)"
# Line tables only here too: sanitizer reports keep file and line, and the
# build spends far less time writing debug information.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"

phase 3 "running the fuzz targets (bounded runs)"
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure

phase 4 "building the unit tests under ASan + UBSan (g++, build-asan/)"
# Line tables only (-g1): sanitizer reports keep file and line, and the build
# spends far less time writing debug information.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DORV_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

phase 5 "running the unit tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure
printf '\n==== all tests passed (%ds)\n' "$((SECONDS - started))"
