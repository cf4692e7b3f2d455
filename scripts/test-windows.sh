#!/usr/bin/env bash
# The Windows face: cross-build the windows preset, run its tests under Wine in
# a private prefix, then use the real program: every committed scenario played
# in real time, a long run that must keep every log line, a run of its traced
# twin whose trace is checked, and the example, built against an install of
# this build; side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build=build/windows

say() { echo "test-windows: $*"; }
die() { echo "test-windows: FAILED: $*" >&2; exit 1; }

for tool in cmake ctest x86_64-w64-mingw32-objdump wine wineserver wineboot winepath Xvfb xdpyinfo timeout python3; do
  command -v "$tool" >/dev/null || die "'$tool' is missing; run scripts/install-deps.sh program build test"
done

echo "== windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows >"$build/make-test-build.log" 2>&1 ||
  { cat "$build/make-test-build.log"; die "the cross build failed"; }

# The program must run on a bare system: nothing but system DLLs and the C runtime.
imports=$(x86_64-w64-mingw32-objdump -p "$build/demo/tideloom.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
foreign=$(grep -viE '^(kernel32|user32|gdi32|comctl32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$' <<<"$imports" || true)
[[ -z "$foreign" ]] || die "tideloom.exe needs DLLs that Windows does not ship: $foreign"
say "tideloom.exe imports only $(tr '\n' ' ' <<<"$imports")"

export WINEARCH=win64
export WINEDEBUG=-all
# No prompts to install Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tideloom-wine.XXXXXX")
export WINEPREFIX
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tideloom-windows.XXXXXX")

cleanup() {
  # Kills only the server, and so the programs, of our own prefix.
  timeout 20 wineserver -k 2>/dev/null || true
  stop_display
  rm -rf "$WINEPREFIX" "$scratch"
}
trap cleanup EXIT

start_display "$scratch"
say "display $DISPLAY, Wine prefix $WINEPREFIX"

echo "== windows: Wine prefix"
# One server for the whole run, so that each test program starts in a fraction of a second.
wineserver -p
timeout 180 wineboot -i >"$scratch/wineboot.log" 2>&1 ||
  die "wineboot did not set up the prefix within 180 s: $(tail -n 5 "$scratch/wineboot.log")"

echo "== windows: tests under Wine"
ctest_status=0
ctest --preset windows >"$scratch/ctest.log" 2>&1 || ctest_status=$?
python3 scripts/ctest_summary.py "test-windows: under Wine" "$scratch/ctest.log" "$build" || true
ran=$(sed -n 's/.* tests failed out of \([0-9][0-9]*\).*/\1/p' "$scratch/ctest.log" | tail -n1)
failed=$(sed -n 's/.*, \([0-9][0-9]*\) tests failed out of .*/\1/p' "$scratch/ctest.log" | tail -n1)

echo "== windows: the example, built against an install"
build_example windows

echo "== windows: tideloom.exe in real time, and the example"
# Each run starts its own copy of the program; they run at once so that the
# step takes about as long as the longest scenario. A line may come up to
# TIDELOOM_REAL_TIME_TOLERANCE_MS (400) from its transcript's time: a loaded
# two-core machine held 130.
program=$(winepath -w "$build/demo/tideloom.exe")
tolerance=${TIDELOOM_REAL_TIME_TOLERANCE_MS:-400}
runs=()
for scenario in tests/tools/scenarios/*.txt; do
  name=$(basename "$scenario" .txt)
  timeout 120 wine "$build/tests/windows/play_scenario.exe" "$program" "$(winepath -w "$scenario")" \
    "$(winepath -w "${scenario%.txt}.expected")" "$tolerance" >"$scratch/$name.out" 2>&1 &
  runs+=("$!:$name")
done
timeout 180 wine "$build/tests/windows/long_log.exe" "$program" >"$scratch/long-log.out" 2>&1 &
runs+=("$!:long-log")
live_trace="$scratch/live.json"
timeout 120 wine "$build/tests/windows/traced_b_then_c.exe" "$(winepath -w "$build/tools/tideloom-traced.exe")" \
  "$(winepath -w "$live_trace")" >"$scratch/traced.out" 2>&1 &
traced_pid=$!
timeout 120 wine "$build/tests/windows/drive_example.exe" "$(winepath -w "$build/example/hand_off.exe")" \
  >"$scratch/example.out" 2>&1 &
runs+=("$!:example")
played=0
real_time_failed=()
for run in "${runs[@]}"; do
  pid=${run%%:*}
  name=${run#*:}
  if wait "$pid"; then
    played=$((played + 1))
  else
    real_time_failed+=("$name")
    echo "test-windows: $name FAILED:" >&2
    cat "$scratch/$name.out" >&2
  fi
done
set +e
wait "$traced_pid"
traced_status=$?
set -e
# The programs print Windows line ends.
grep -h "^long_log:" "$scratch/long-log.out" | tr -d '\r' || true
worst=$(cat "$scratch"/*.out | tr -d '\r' | sed -n 's/.* each within \([0-9]*\) ms of its time$/\1/p' | sort -n | tail -n1)
real_time="$played of ${#runs[@]} runs passed (scenarios within ${tolerance} ms, at worst ${worst:-?}; the long log; the example)"

traced_run="passed (clicked B and C, closed, exit code 0; the trace shows the claim and both cancellations)"
if [[ $traced_status -ne 0 ]]; then
  traced_run="FAILED: the run ended with status $traced_status"
  cat "$scratch/traced.out" >&2
elif ! python3 tests/screen/check_live_trace.py "$live_trace" >"$scratch/traced-check.out" 2>&1; then
  traced_status=1
  traced_run="FAILED: the trace is not as expected"
  cat "$scratch/traced-check.out" >&2
fi

say "${ran:-0} tests ran under Wine, ${failed:-?} failed; tideloom.exe: $real_time; tideloom-traced.exe: $traced_run"
[[ $ctest_status -eq 0 ]] || die "ctest under Wine exited with status $ctest_status"
[[ ${#real_time_failed[@]} -eq 0 ]] || die "these runs failed: ${real_time_failed[*]}"
[[ $traced_status -eq 0 ]] || die "the traced run of tideloom-traced.exe did not pass"
