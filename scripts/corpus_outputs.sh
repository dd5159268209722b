#!/bin/bash
# Prints every program of tests/shaders/valid/ and examples/ through the three
# exports on chips 32, 36, 40 and 41 into one folder (a file per program, chip and
# export, failures with their message), so that two builds' outputs can be
# compared with `diff -r`.
#   scripts/corpus_outputs.sh BUILD_DIR OUT_DIR
set -u
build=${1:?build dir}
out=${2:?output dir}
tool="$build/bin/orvane-analyze"
[ -x "$tool" ] || { echo "no $tool" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
for f in "$root"/tests/shaders/valid/* "$root"/examples/*.frag "$root"/examples/*.vert "$root"/examples/*.geom; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  for chip in 32 36 40 41; do
    for what in hw il stats; do
      "$tool" --$what --chip $chip "$f" >"$out/$name.$chip.$what" 2>&1
      echo "exit $?" >>"$out/$name.$chip.$what"
    done
  done
done
