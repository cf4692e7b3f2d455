#!/usr/bin/env bash
# Everything `make test` runs: each workflow preset of CMakePresets.json
# (configure, build, test), then the program on a screen, the example built
# against an install, and the Windows face under Wine. Each step writes its
# output to a log under build/ and prints a short summary when it passes, the
# log (failures in full) when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

presets=$(workflow_presets)
[[ -n "$presets" ]] || { echo "test-all: CMakePresets.json names no workflow preset" >&2; exit 1; }
failed=()
for preset in $presets; do
  echo "== $preset: build and tests"
  mkdir -p "build/$preset"
  log=build/$preset/make-test
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log-build.log" 2>&1; then
    cat "$log-build.log"
    echo "$preset: the build FAILED (log: $log-build.log)"
    failed+=("$preset")
    continue
  fi
  ctest --preset "$preset" >"$log-ctest.log" 2>&1 || true
  python3 scripts/ctest_summary.py "$preset" "$log-ctest.log" "build/$preset" || failed+=("$preset")
done

mkdir -p build
for extra in scripts/test-screen.sh scripts/test-example.sh scripts/test-windows.sh; do
  [[ -x "$extra" ]] || { echo "test-all: $extra is missing or not executable" >&2; exit 1; }
  name=$(basename "$extra" .sh)
  log=build/$name.log
  echo "== $extra"
  if "$extra" >"$log" 2>&1; then
    # What the script says of itself, without the steps' own output.
    grep -E "^($name|live trace|long_log):|^  skipped " "$log" || true
  else
    cat "$log"
    echo "$name: FAILED (log: $log)"
    failed+=("$name")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "make test: FAILED: ${failed[*]}"
  exit 1
fi
echo "make test: every preset and run passed"
