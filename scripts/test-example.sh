#!/usr/bin/env bash
# The library as a program outside the tree uses it, on Linux: install the
# default build into a scratch prefix, build examples/ against it as a project of
# its own, run the example's own test (its wWinMain headless on virtual time,
# through the installed test kit), then start the example on a display, click
# its button, read its log and close its window, which must end it with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

say() { echo "test-example: $*"; }
die() { echo "test-example: FAILED: $*" >&2; exit 1; }

for tool in cmake Xvfb xdpyinfo xdotool timeout; do
  command -v "$tool" >/dev/null || die "'$tool' is missing; run scripts/install-deps.sh program build test"
done

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
build_example default
example=build/default/example/hand_off
say "built $example against an install of build/default"

ctest --test-dir build/default/example --output-on-failure >build/default/example-test.log 2>&1 ||
  die "the example's own test failed: $(tail -n 30 build/default/example-test.log)"
cases=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' build/default/example-test.log)
[[ ${cases:-0} -gt 0 ]] || die "the example's own test ran no case"
say "its own test against the install: $cases cases passed, headless on virtual time"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tideloom-example.XXXXXX")
cleanup() {
  stop_program
  stop_display
  rm -rf "$scratch"
}
trap cleanup EXIT
start_display "$scratch"

env -u WAYLAND_DISPLAY GDK_BACKEND=x11 NO_AT_BRIDGE=1 G_DEBUG=fatal-criticals \
  "$example" >"$scratch/example.out" 2>"$scratch/example.err" &
program_pid=$!
poll 15 find_window "tideloom example" || die "no window named 'tideloom example' within 15 s"

# The button "Start" spans (20, 20) to (140, 50); the log box starts at (20, 100).
click_at "$window" 80 35
expected=$'task: started\ntask: a thread summed 1 to 1000000: 500000500000\nchild: ran\ntask: joined its child'
log_is_expected() { [[ "$(copy_text "$window" 200 200)" == "$expected" ]]; }
poll 20 log_is_expected || die "after a click the log reads: $(copy_text "$window" 200 200)"
say "a click ran the task, its thread and its child; the log reads their four lines"

# "Nap" spans (150, 20) to (260, 50), "Cancel" (270, 20) to (380, 50).
click_at "$window" 205 35
expected+=$'\nnap: sleeping for a minute'
poll 20 log_is_expected || die "after a click on Nap the log reads: $(copy_text "$window" 200 200)"
click_at "$window" 325 35
expected+=$'\ncancel: the nap was marked\nnap: cancelled: requested'
poll 20 log_is_expected || die "after a click on Cancel the log reads: $(copy_text "$window" 200 200)"
say "Nap slept on the scheduler's timer and Cancel ended it at once through its handle"

# "Wait" spans (20, 60) to (140, 90).
click_at "$window" 80 75
expected+=$'\nwait: waiting for a worker, at most 5 s\nwait: the worker set the event: 20! = 2432902008176640000'
poll 20 log_is_expected || die "after a click on Wait the log reads: $(copy_text "$window" 200 200)"
say "Wait's task woke when the worker thread set its event, within its timeout"

close_program "the example" "$scratch/example.err"
say "closed: exit status 0"
