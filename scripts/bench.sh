#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)"
for b in build-bench/bin/*_bench; do
  [ -x "$b" ] && "$b"
done
