#!/usr/bin/env bash
# Runs PROGRAM with its ARGUMENTS RUNS times, each in a process of its own, and
# fails unless every run printed the very same stdout (its transcript and its
# trace's digest).
# Usage: same_every_run.sh RUNS PROGRAM [ARGUMENTS...]
set -euo pipefail
runs=$1
shift
first=$("$@" 2>/dev/null)
for ((run = 2; run <= runs; ++run)); do
  again=$("$@" 2>/dev/null)
  if [[ "$again" != "$first" ]]; then
    echo "run $run differs from the first:"
    diff <(echo "$first") <(echo "$again") | head -n 20
    exit 1
  fi
done
echo "$runs runs, each the same: $(tail -n 1 <<<"$first")"
