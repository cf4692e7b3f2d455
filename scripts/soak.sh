#!/usr/bin/env bash
# The long run of the randomized scenarios: many more seeds than `make test`
# runs, on the default build and under both sanitizers. The seeds start past
# those of `make test`, so every run covers new ground.
# Usage: scripts/soak.sh [seeds on the default build]   (default 5000)
set -euo pipefail
cd "$(dirname "$0")/.."
seeds=${1:-5000}
first=${SOAK_FIRST_SEED:-1001}
steps=${SOAK_STEPS:-2000}

run() {
  local preset=$1 count=$2
  echo "== soak, $preset: $count seeds x $steps steps from seed $first"
  TIDELOOM_FIRST_SEED=$first TIDELOOM_SEEDS=$count TIDELOOM_STEPS=$steps \
    "build/$preset/tests/reliability/random_scenario_test" --gtest_brief=1
}

run default "$seeds"
run asan $((seeds / 10))
run tsan $((seeds / 10))
