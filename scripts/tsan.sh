#!/usr/bin/env bash
# The threading tests under ThreadSanitizer (g++, build-tsan/): the worker-thread,
# link-thread and link-job tests with their corpus comparisons, and the built-in
# tables shared across export calls. Kept out of .ci/run for its cost (a second
# sanitizer build of most of the tree, about 16 minutes on 2 cores); run it after
# any change to the threaded paths. Address-space randomisation off:
# ThreadSanitizer cannot map its shadow under some layouts.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DORV_TSAN=ON >/dev/null
cmake --build build-tsan -j "$(nproc)" --target gl_program_threads_test gl_program_exports_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ORV_SOURCE_DIR="$PWD" \
  setarch "$(uname -m)" -R build-tsan/bin/gl_program_threads_test
TSAN_OPTIONS=halt_on_error=1 ORV_SOURCE_DIR="$PWD" \
  setarch "$(uname -m)" -R build-tsan/bin/gl_program_exports_test --gtest_filter='SharedBuiltIns*'
