#!/usr/bin/env bash
# Everything `make test` runs: each workflow preset of CMakePresets.json
# (configure, build, test), then the program on a screen, the example built
# against an install, and the Windows face under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

presets=$(workflow_presets)
[[ -n "$presets" ]] || { echo "test-all: CMakePresets.json names no workflow preset" >&2; exit 1; }
for preset in $presets; do
  echo "== $preset: build and tests"
  cmake --workflow --preset "$preset"
done

for extra in scripts/test-screen.sh scripts/test-example.sh scripts/test-windows.sh; do
  [[ -x "$extra" ]] || { echo "test-all: $extra is missing or not executable" >&2; exit 1; }
  echo "== $extra"
  "$extra"
done
