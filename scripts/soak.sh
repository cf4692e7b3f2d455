#!/usr/bin/env bash
# The long run of the randomized scenarios: many more seeds than `make test`
# runs, on each build that `make test` runs (the workflow presets); a sanitizer's
# build runs a tenth of them. The seeds start past those of `make test`, so every
# run covers new ground. A build without sanitizer also runs the test kit's
# large run (1,000 tasks of 60 rounds) 100 times, each the same.
# Usage: scripts/soak.sh [seeds on a build without sanitizer]   (default 5000)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
seeds=${1:-5000}
first=${SOAK_FIRST_SEED:-1001}
steps=${SOAK_STEPS:-2000}

for preset in $(workflow_presets); do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target random_scenario_test random_program_test >/dev/null
  sanitizer=$(sed -n 's/^TIDELOOM_SANITIZER:STRING=//p' "build/$preset/CMakeCache.txt")
  count=$seeds
  [[ -z "$sanitizer" ]] || count=$((seeds / 10))
  echo "== soak, $preset: $count seeds x $steps steps from seed $first"
  TIDELOOM_FIRST_SEED=$first TIDELOOM_SEEDS=$count TIDELOOM_STEPS=$steps \
    "build/$preset/tests/reliability/random_scenario_test" --gtest_brief=1
  echo "== soak, $preset: $((count * 10)) random programs from seed $first"
  TIDELOOM_FIRST_SEED=$first TIDELOOM_PROGRAM_SEEDS=$((count * 10)) \
    "build/$preset/tests/reliability/random_program_test" --gtest_brief=1
  [[ -z "$sanitizer" ]] || continue
  cmake --build --preset "$preset" --target many_sleepers >/dev/null
  echo "== soak, $preset: the kit's 1,000 sleepers, 100 runs"
  bash tests/kit/same_every_run.sh 100 "build/$preset/tests/kit/many_sleepers"
done
