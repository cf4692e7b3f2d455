#!/usr/bin/env bash
# The program on a real X display, used as a person would: its window appears at
# its size and can be resized with its controls staying put, a click on a button
# starts a task and the log shows it, a new line replaces a selection in the log,
# the window keeps answering while a spawn waits for admission, the log can be
# copied, and closing the window ends the program with status 0. Without a
# display it says so. Then its traced twin: a run of B and C leaves a trace of
# both tasks, the claim and the cancellation.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build=build/default
program=$build/demo/tideloom
shots=$build/test-screen

say() { echo "test-screen: $*"; }
die() {
  echo "test-screen: FAILED: $*" >&2
  if [[ -s "${scratch:-}/program.err" ]]; then
    echo "test-screen: the program's errors:" >&2
    cat "$scratch/program.err" >&2
  fi
  exit 1
}

for tool in cmake Xvfb xdpyinfo xdotool xwininfo xprop import convert compare timeout python3; do
  command -v "$tool" >/dev/null || die "'$tool' is missing; run scripts/install-deps.sh program build test"
done

cmake --preset default >/dev/null
cmake --build --preset default --target tideloom tideloom-traced window_actions button_places >/dev/null
button_places=$("$build/tests/screen/button_places")
rm -rf "$shots"
mkdir -p "$shots"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tideloom-screen.XXXXXX")
cleanup() {
  stop_program
  stop_display
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== screen: without a display"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$program" \
  >"$scratch/headless.out" 2>"$scratch/headless.err"
status=$?
set -e
expected="tideloom: needs a graphical display (set DISPLAY or WAYLAND_DISPLAY)"
[[ $status -ne 0 && $status -ne 124 ]] ||
  die "without a display the program ended with status $status"
[[ "$(cat "$scratch/headless.err")" == "$expected" ]] ||
  die "without a display the program said: $(cat "$scratch/headless.err")"
[[ ! -s "$scratch/headless.out" ]] || die "without a display the program printed to stdout"
say "without a display: one line, status $status"

start_display "$scratch"
say "display $DISPLAY"

echo "== screen: the program as a person uses it"
# X11 even where Wayland runs too; every GTK critical is a crash, and so a failure here.
env -u WAYLAND_DISPLAY GDK_BACKEND=x11 NO_AT_BRIDGE=1 G_DEBUG=fatal-criticals \
  "$program" >"$scratch/program.out" 2>"$scratch/program.err" &
program_pid=$!

poll 15 find_window tideloom || die "no window named 'tideloom' within 15 s"

geometry=$(xwininfo -id "$window")
width=$(sed -n 's/^ *Width: *//p' <<<"$geometry")
height=$(sed -n 's/^ *Height: *//p' <<<"$geometry")
[[ "$width" == 800 && "$height" == 600 ]] ||
  die "the client area is ${width}x${height}, not 800x600"
say "window $window, client area 800x600"

log_area=200x600+500+0
buttons_area=500x600+0+0

shot() { import -window "$window" "$scratch/$1.png"; }
# True when shot $1 is one colour over area $2.
uniform() {
  local colours
  colours=$(convert "$scratch/$1.png" -crop "$2" +repage -unique-colors -format '%w' info:)
  [[ "$colours" == 1 ]]
}
# True when shots $1 and $2 agree pixel for pixel over area $3.
same() {
  [[ "$(compare -metric AE -extract "$3" "$scratch/$1.png" "$scratch/$2.png" null: 2>&1)" == 0 ]]
}
# Shoots $1 until two shots in a row agree over area $2.
steady() {
  local name=$1 area=$2
  shot "$name"
  agree() {
    shot next && same "$name" next "$area" && return
    mv "$scratch/next.png" "$scratch/$name.png"
    return 1
  }
  poll 5 agree
}
click() { click_at "$window" "$1" "$2"; }
# Clicks the button whose caption reads $1, where the catalogue places it.
click_button() {
  local at
  at=$(awk -F'\t' -v caption="$1" '$1 == caption { print $2 }' <<<"$button_places")
  [[ -n "$at" ]] || die "no button reads '$1'; the buttons read: $(cut -f1 <<<"$button_places" | paste -sd,)"
  # shellcheck disable=SC2086
  click $at
}
copy_log() { copy_text "$window" 600 580 >"$scratch/log.txt"; }
log_is() { copy_log && [[ "$(cat "$scratch/log.txt")" == "$1" ]]; }
log_has() { copy_log && grep -qx "$1" "$scratch/log.txt"; }

steady empty "$log_area" || die "the window kept changing for 5 s after it appeared"
uniform empty "$log_area" || die "the log shows something before any click"

click_button "task B, pri: 0"
written() { shot written && ! uniform written "$log_area"; }
poll 5 written || die "the log stayed empty for 5 s after a click on B"
steady after-click-b "$log_area" || die "the log kept changing for 5 s"
cp "$scratch/after-click-b.png" "$shots/"
poll 5 log_is $'starting task B\nstarting task BB' ||
  die "after a click on B the log reads: $(cat "$scratch/log.txt")"
say "a click on B started it; the log reads its two lines"

# As on Windows, the frame takes any size and the controls stay where they are;
# a window manager maximises only a window that sets no maximum size.
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
! grep -q "maximum size" <<<"$hints" || die "the window sets a maximum size: $hints"
if [[ "$hints" =~ minimum\ size:\ ([0-9]+)\ by\ ([0-9]+) ]]; then
  ((BASH_REMATCH[1] < 800 && BASH_REMATCH[2] < 600)) || die "the window cannot shrink: $hints"
fi
sized() {
  geometry=$(xwininfo -id "$window")
  [[ "$(sed -n 's/^ *Width: *//p' <<<"$geometry")x$(sed -n 's/^ *Height: *//p' <<<"$geometry")" == "$1" ]]
}
steady before-resize 800x600+0+0 || die "the window kept changing for 5 s"
xdotool windowsize "$window" 1000 700
poll 5 sized 1000x700 || die "the window did not grow to 1000x700"
steady grown 1000x700+0+0 || die "the grown window kept changing for 5 s"
same before-resize grown 700x600+0+0 || die "the controls moved when the window grew"
uniform grown 300x700+700+0 && uniform grown 1000x100+0+600 ||
  die "the area the window gained shows more than its background"
xdotool windowsize "$window" 800 600
poll 5 sized 800x600 || die "the window did not go back to 800x600"
say "resized to 1000x700 and back: no maximum size, the controls stayed put"

# copy_log left the whole log selected; as on Windows, the next line appended
# replaces that selection with the caret at the end rather than growing it.
selection=$("$window_actions" selected) || die "selecting the whole log selected nothing"
[[ "$selection" == $'starting task B\nstarting task BB' ]] ||
  die "selecting the whole log selected: $selection"

# D is of the other group, so its spawn waits for admission in a nested message
# loop; the click on A must still come through, and A starts at once.
click_button "task D, pri: 0"
click_button "task A, pri: 0"
unselected() { ! "$window_actions" selected >"$scratch/selected.txt" 2>/dev/null; }
poll 5 unselected || die "the log's selection outlived new lines; it reads: $(cat "$scratch/selected.txt")"
say "a new line replaced the selection in the log"
poll 5 log_has "starting task A" || die "a click during D's admission wait did not start A"
! grep -qx "starting task D" "$scratch/log.txt" || die "D started while group 1 still ran"
# Once the buttons stop moving (the pointer left A), cover the window for a moment.
steady waiting "$buttons_area" || die "the buttons kept changing for 5 s"
"$window_actions" cover "$window"
repainted() { shot uncovered && same waiting uncovered "$buttons_area"; }
poll 5 repainted || die "the window did not repaint within 5 s while D waited for admission"
say "while D waited: a click started A, the window repainted, the log was copied"

# No more input: only the blocking threads' posts can wake the loop now.
shot quiet
log_moved() { shot later && ! same quiet later "$log_area"; }
poll 15 log_moved || die "the log stayed still for 15 s after A's work had to end"
poll 10 log_has "finished task D" || die "D did not finish: the log reads $(cat "$scratch/log.txt")"
say "with no input, finished work woke the loop; D was admitted and finished"

close_program "the program"
say "closed through WM_DELETE_WINDOW: exit status 0"

echo "== screen: a live trace"
set +e
timeout 10 "$build/tools/tideloom-traced" >"$scratch/traced.out" 2>"$scratch/traced.err"
status=$?
set -e
[[ $status -eq 2 && "$(cat "$scratch/traced.err")" == "tideloom-traced: usage: tideloom-traced TRACE.json (the Chrome trace of the whole run)" ]] ||
  die "tideloom-traced without a file ended with status $status: $(cat "$scratch/traced.err")"
env -u WAYLAND_DISPLAY GDK_BACKEND=x11 NO_AT_BRIDGE=1 G_DEBUG=fatal-criticals \
  "$build/tools/tideloom-traced" "$scratch/live.json" >"$scratch/program.out" 2>"$scratch/program.err" &
program_pid=$!
poll 15 find_window tideloom || die "tideloom-traced showed no window named 'tideloom' within 15 s"
click_button "task B, pri: 0"
poll 5 log_has "starting task BB" || die "tideloom-traced: a click on B did not start it"
click_button "task C, pri: 1"
poll 5 log_has "starting task C" || die "tideloom-traced: a click on C did not start it"
close_program tideloom-traced
python3 tests/screen/check_live_trace.py "$scratch/live.json" || die "the live trace is not as expected"
say "tideloom-traced: B then C, closed with status 0; the trace shows the claim and both cancellations"
