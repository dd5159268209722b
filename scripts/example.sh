#!/usr/bin/env bash
# Builds the project and runs the main job on the bundled examples: each step
# starts with a header, the build is quiet unless it fails, and the answers
# of the analysis exports come last.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==== %s\n' "$*"; }

step "Step 1/6: dependencies (installs only what this machine lacks)"
bash scripts/deps.sh

step "Step 2/6: build (release, into build/, only the tools below; the log is shown only if it fails)"
log=$(mktemp)
if ! bash scripts/build.sh tamsel ildis glslfe orvane-analyze >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  echo "example: the build failed (log above)" >&2
  exit 1
fi
mkdir -p build/examples
mv "$log" build/examples/build.log
echo "built: tools in build/bin/, libraries in build/lib/ (log: build/examples/build.log)"

step "Step 3/6: IL text -> tamsel -> binary IL -> ildis (examples/lighting.il)"
build/bin/tamsel examples/lighting.il -o build/examples/lighting.bin
build/bin/ildis build/examples/lighting.bin

step "Step 4/6: glslfe, the GLSL front end alone, with its tree (examples/lighting.frag)"
build/bin/glslfe --dump examples/lighting.frag

# The three answers of one shader for chip 32; 0 when any export failed.
exports() {
  local ok=1
  for mode in --il --hw --stats; do
    echo "-- orvane-analyze $mode"
    build/bin/orvane-analyze "$mode" --chip 32 --kind fragment "$1" 2>&1 || ok=0
  done
  [ "$ok" = 1 ]
}

step "Step 5/6: the exports' answers for examples/textured.frag, chip 32 (orvane-analyze)"
if ! exports examples/textured.frag; then
  echo
  echo "(An export answered with its failure text above: see \"Status\" in README.md for what"
  echo "compiles today.)"
fi

step "Step 6/6: the exports' answers for examples/lighting.frag, chip 32 (orvane-analyze)"
if ! exports examples/lighting.frag; then
  echo
  echo "(The exports answered with their failure text above: expected for now, since normalize,"
  echo "dot and if do not compile through the whole stack yet.)"
fi
