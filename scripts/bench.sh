#!/usr/bin/env bash
# What `make bench` runs: every benchmark group of the default preset, with
# repetitions, and then the table of our figures against their baselines.
# Usage: scripts/bench.sh [repetitions [minimum seconds per figure]];
# TIDELOOM_BENCH_BUILD names another build folder than build/default, which
# `make bench` makes, and TIDELOOM_BENCH_RESULTS another folder for the JSON
# files than the build's bench-results. `make test` runs it once, briefly, as
# `scripts/bench.sh 1 0.001`, so that the table is checked, not its figures.
#
# Each group runs pinned to one CPU (TIDELOOM_BENCH_CPU, by default the last one
# this shell may use; "none" lets the threads roam). A hand-off between threads is
# then a context switch on that CPU: with the threads on different CPUs, above all
# virtual ones, the wake-up latency of an idle CPU swamps both our figure and
# its baseline and varies severalfold from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-10}
min_time=${2:-}
build=${TIDELOOM_BENCH_BUILD:-build/default}
bench_dir=$build/bench
results=${TIDELOOM_BENCH_RESULTS:-$build/bench-results}
[[ -d "$bench_dir" ]] || { echo "bench: $bench_dir is missing; run 'make bench'" >&2; exit 1; }
cpu=${TIDELOOM_BENCH_CPU:-$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}
pin=()
[[ "$cpu" == none ]] || pin=(taskset -c "$cpu")
mkdir -p "$results"
rm -f "$results"/*.json

for bench in "$bench_dir"/bench_*; do
  [[ -x "$bench" ]] || continue
  name=$(basename "$bench")
  # Interleaving spreads the machine's noise evenly over a figure and its baseline;
  # the groups whose rows share a registry, a parked set or a burst that only
  # grows run their rows in ascending order, as they are declared (bench_field's
  # dump leaves its parked set admitted, so a later row of another group mask
  # would wait for admission for good: it comes last).
  interleave=true
  case "$name" in bench_scheduling | bench_growth | bench_burst | bench_field) interleave=false ;; esac
  brief=()
  [[ -z "$min_time" ]] || brief=(--benchmark_min_time="$min_time")
  echo "== $name"
  "${pin[@]}" "$bench" "${brief[@]}" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving="$interleave" \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json
done

echo
# Kept beside the JSON, for scripts/bench_doc.py to put into docs/performance.md.
python3 scripts/bench_table.py --cpu "$cpu" "$results"/*.json | tee "$results/table.md"
table_status=${PIPESTATUS[0]}

# The regression guard that the machine's noise cannot move: instructions per
# operation. Skipped by the brief run, whose figures mean nothing anyway.
if [[ -z "$min_time" ]]; then
  echo
  if command -v valgrind >/dev/null; then
    scripts/bench_instructions.sh "$bench_dir"
  else
    echo "bench: valgrind is missing, so no instruction counts" >&2
  fi
fi
exit "$table_status"
