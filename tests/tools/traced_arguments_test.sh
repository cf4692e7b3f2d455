#!/usr/bin/env bash
# tideloom-traced's arguments are read before it looks for a display: without
# one, --help still prints the usage and exits 0, and a bad argument is still
# its own complaint and exit code 2. Usage: traced_arguments_test.sh TOOL
set -u
tool=$1
failed=0
# check EXIT_CODE STREAM FIRST_LINE ARGUMENT...: STREAM is out or err.
check() {
  local expected_code=$1 stream=$2 expected=$3
  shift 3
  local code shown
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$tool" "$@" >out 2>err </dev/null
  code=$?
  shown=$(head -n 1 "$stream")
  if [[ $code -ne $expected_code || $shown != "$expected" ]]; then
    failed=$((failed + 1))
    printf 'FAILED %s: exit code %s\n  expected: %s\n  std%s:   %s\n' "$*" "$code" "$expected" "$stream" "$shown"
  fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
usage='usage: tideloom-traced TRACE.json (the Chrome trace of the whole run)'
check 0 out "$usage" --help
check 0 out "$usage" -h run.json
check 2 err "tideloom-traced: unknown option '--frobnicate'" --frobnicate
check 2 err "tideloom-traced: no trace file named"
check 2 err "tideloom-traced: one trace file only, not also 'b.json'" a.json b.json
[[ -z $(ls -A | grep -v -x -e out -e err) ]] || { failed=$((failed + 1)); echo "FAILED: files written: $(ls -A)"; }
[[ $failed -eq 0 ]] && echo "all passed"
[[ $failed -eq 0 ]]
