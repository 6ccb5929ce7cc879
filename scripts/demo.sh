#!/usr/bin/env bash
# Builds the library and korvohdr (not the tests: scripts/test.sh builds
# everything), renders a synthetic bracket of five exposures with camera
# shake, aligns and merges it, and writes the result to demo-output/merged.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh korvohdr
rm -rf demo-output
build/bin/korvohdr generate --size 1600x1067 --count 5 --seed 7 -o demo-output/bracket
build/bin/korvohdr merge --align -o demo-output/merged.jpg demo-output/bracket/exposure_*.png
echo "The merged picture is demo-output/merged.jpg"
