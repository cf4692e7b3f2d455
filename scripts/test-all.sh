#!/usr/bin/env bash
# Everything `make test` runs: each preset built and tested, then the screen and Windows runs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

for preset in default asan tsan; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done

for extra in scripts/test-screen.sh scripts/test-windows.sh; do
  if [[ -x "$extra" ]]; then
    echo "== $extra"
    "$extra"
  fi
done
