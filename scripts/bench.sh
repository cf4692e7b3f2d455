#!/usr/bin/env bash
# What `make bench` runs: every benchmark group of the default preset, with
# repetitions, and then the table of our figures against their baselines.
# Usage: scripts/bench.sh [repetitions]; TIDELOOM_BENCH_BUILD names another build
# folder than build/default, which `make bench` makes.
#
# Each group runs pinned to one CPU (TIDELOOM_BENCH_CPU, by default the last one
# this shell may use; "none" lets the threads roam). A hand-off between threads is
# then a context switch on that CPU: with the threads on different CPUs, above all
# virtual ones, the wake-up latency of an idle CPU swamps both our figure and
# its baseline and varies severalfold from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-10}
build=${TIDELOOM_BENCH_BUILD:-build/default}
bench_dir=$build/bench
results=$build/bench-results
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
  # the scheduling group grows its registry in order and so runs in order.
  interleave=true
  [[ "$name" == bench_scheduling ]] && interleave=false
  echo "== $name"
  "${pin[@]}" "$bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving="$interleave" \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json
done

echo
python3 scripts/bench_table.py --cpu "$cpu" "$results"/*.json

# The regression guard that the machine's noise cannot move: instructions per operation.
echo
if command -v valgrind >/dev/null; then
  scripts/bench_instructions.sh "$bench_dir"
else
  echo "bench: valgrind is missing, so no instruction counts" >&2
fi
