#!/usr/bin/env bash
# Release build of the libraries and tools into build/ (build/bin, build/lib).
#   scripts/build.sh [TARGET...]   only those targets (and what they need)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TESTS=OFF >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j "$(nproc)" "${targets[@]}"
