#!/usr/bin/env bash
# Instructions per operation under callgrind, the benchmarks' regression guard:
# on a shared machine a wall-time median moves by up to 2 times from run to run,
# an instruction count by a few instructions. Each figure is the difference
# between runs of 2n and n operations, divided by n, so that start-up and the
# first operation's records drop out.
# Usage: scripts/bench_instructions.sh [bench folder]; the default is build/default/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
bench_dir=${1:-build/default/bench}
program=$bench_dir/instruction_counts
[[ -x "$program" ]] || { echo "bench_instructions: $program is missing" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "bench_instructions: valgrind is missing" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions that `program operation count parked` runs with collection on.
collected() {
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/callgrind.out" \
    "$program" "$@" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

echo "Instructions per operation (callgrind), with N tasks parked:"
printf '| %-34s | %-8s | %-12s |\n' operation "parked N" instructions
printf '|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..36})" "----------" "--------------"
for row in "task_life 1000 a task's life" "joined_pair 1000 a root and one child, both joined" \
           "run_blocking 100 run_blocking of empty work"; do
  read -r operation count label <<<"$row"
  for parked in 0 100000; do
    once=$(collected "$operation" "$count" "$parked")
    twice=$(collected "$operation" $((2 * count)) "$parked")
    printf '| %-34s | %-8s | %-12s |\n' "$label" "$parked" $(((twice - once) / count))
  done
done
