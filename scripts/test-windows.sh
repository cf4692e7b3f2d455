#!/usr/bin/env bash
# The Windows face: cross-build the windows preset, run its tests under Wine in
# a private prefix, then click through the real program once, and through the
# example built against an install of this build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build=build/windows

say() { echo "test-windows: $*"; }
die() { echo "test-windows: FAILED: $*" >&2; exit 1; }

for tool in cmake ctest x86_64-w64-mingw32-objdump wine wineserver wineboot winepath Xvfb xdpyinfo timeout; do
  command -v "$tool" >/dev/null || die "'$tool' is missing; run scripts/install-deps.sh program build test"
done

echo "== windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows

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
set +e
ctest --preset windows 2>&1 | tee "$scratch/ctest.log"
ctest_status=${PIPESTATUS[0]}
set -e
ran=$(sed -n 's/.* tests failed out of \([0-9][0-9]*\).*/\1/p' "$scratch/ctest.log" | tail -n1)
failed=$(sed -n 's/.*, \([0-9][0-9]*\) tests failed out of .*/\1/p' "$scratch/ctest.log" | tail -n1)

# Clicks one button of a program under Wine and waits for a line in its log: the
# result, for the summary.
click_through() {
  local program status
  program=$(winepath -w "$1")
  set +e
  timeout 120 wine "$build/tests/windows/click_and_close.exe" "$program" "$2" "$3" "$4"
  status=$?
  set -e
  case $status in
    0) echo "passed (clicked '$3', saw '$4', closed, exit code 0)" ;;
    124) echo "FAILED: no result within 120 s" ;;
    *) echo "FAILED with status $status" ;;
  esac
}

echo "== windows: smoke run of tideloom.exe"
smoke=$(click_through "$build/demo/tideloom.exe" tideloom "task B, pri: 0" "starting task B")

echo "== windows: the example, built against an install"
build_example windows
example=$(click_through "$build/example/hand_off.exe" "tideloom example" Start "task: joined its child")

say "${ran:-0} tests ran under Wine, ${failed:-?} failed"
say "smoke run of tideloom.exe $smoke"
say "run of the example hand_off.exe $example"
[[ $ctest_status -eq 0 ]] || die "ctest under Wine exited with status $ctest_status"
[[ $smoke == passed* ]] || die "the smoke run of tideloom.exe did not pass"
[[ $example == passed* ]] || die "the run of the example did not pass"
