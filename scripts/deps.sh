#!/usr/bin/env bash
# Installs the build tools a fresh Debian machine lacks (run as root); says
# what it installs and why, and waits for another package job to finish
# instead of failing on apt's lock. --fuzz adds what the fuzz targets need.
set -euo pipefail
need=()
reasons=()
want() {
  need+=("$1")
  reasons+=("  $1 - $2")
}
command -v cmake   >/dev/null || want cmake "configures the build"
command -v ninja   >/dev/null || want ninja-build "runs the build"
command -v g++     >/dev/null || want g++ "compiles the libraries, tools and unit tests"
command -v bison   >/dev/null || want bison "generates the GLSL and IL parsers"
command -v flex    >/dev/null || want flex "generates the IL scanner"
command -v readelf >/dev/null || want binutils "readelf checks the shader containers the tests write"
if [ ! -e /usr/include/gtest/gtest.h ]; then
  want libgtest-dev "GoogleTest, for the unit tests"
  want libgmock-dev "GoogleMock, for the unit tests"
fi
command -v python3 >/dev/null || want python3 "runs the layering check of the tests"
[ -e /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev "Google Benchmark, for the benchmarks in bench/"
[ -e /usr/include/unicorn/unicorn.h ] || want libunicorn-dev "CPU emulator: the x86 emission tests run 32-bit code under it"
if [ "${1:-}" = "--fuzz" ]; then
  command -v clang++ >/dev/null || want clang "compiles the libFuzzer targets"
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    want libclang-rt-dev "the libFuzzer runtime"
fi
[ ${#need[@]} -eq 0 ] && exit 0

echo "deps: installing what this machine lacks:"
printf '%s\n' "${reasons[@]}"
export DEBIAN_FRONTEND=noninteractive
# A machine that has just booted often runs its own package job: wait for its
# lock (up to 10 minutes) rather than fail at once.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "deps: apt-get update and install (waits for any other package job first)"
if ! { "${apt_get[@]}" update -qq && "${apt_get[@]}" install -y -qq "${need[@]}"; } >"$log" 2>&1; then
  cat "$log"
  echo "deps: installing ${need[*]} failed (see above)" >&2
  exit 1
fi
echo "deps: installed ${need[*]}"
