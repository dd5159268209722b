#!/usr/bin/env bash
# Builds the project and runs the main job on the bundled examples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p build/examples

echo "== IL text -> tamsel -> binary IL -> ildis (examples/lighting.il)"
build/bin/tamsel examples/lighting.il -o build/examples/lighting.bin
build/bin/ildis build/examples/lighting.bin

echo
echo "== glslfe: the GLSL front end alone on a fragment shader (examples/lighting.frag), with its tree"
build/bin/glslfe --dump examples/lighting.frag

echo
echo "== orvane-analyze --il on a GLSL fragment shader (examples/lighting.frag), chip 32"
if build/bin/orvane-analyze --il --chip 32 --kind fragment examples/lighting.frag; then
  :
else
  echo "(expected for now: the GLSL-to-IL translator, linker and hardware compiler are not built yet, so the export answers 0 with its failure text)"
fi
