#!/usr/bin/env bash
# The program on a real X display, used as a person would: its window appears at
# its size and can be resized with its controls staying put, a click on a button
# starts a task and the log shows it, a new line replaces a selection in the log,
# the window keeps answering while a spawn waits for admission, the log can be
# copied, the keyboard works as in a Windows window without dialog navigation
# (the log's caret keys select, Ctrl+A selects nothing, Tab and Enter move and
# press nothing, Space presses the focused button), and closing the window ends
# the program with status 0. Without a
# display it says so. Then its traced twin: a run of B and C leaves a trace of
# both tasks, the claim and the cancellation; SIGTERM closes it as a close
# would, with the trace written; its options open no window.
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

# No control has the focus yet, so no key presses a button or moves the focus
# onto one; the log's first lines below are B's alone.
xdotool mousemove --window "$window" 50 400 key Tab space Return Down space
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

echo "== screen: the keyboard, as in a Windows window"
# Each row: keys pressed in the log after a click into it, then what Ctrl+C
# copies. The log starts with B's two lines and nothing runs now.
copy_log
last=$(tail -n1 "$scratch/log.txt")
whole="$(cat "$scratch/log.txt")"$'\n'
keys_and_copy=(
  "ctrl+Home shift+ctrl+End" "$whole"
  "ctrl+Home shift+Right shift+Right shift+Right" "sta"
  "ctrl+Home Down shift+End" "starting task BB"
  "ctrl+End shift+Up" "$last"$'\n'
  "ctrl+End shift+Left shift+Left" "${last: -1}"$'\n'
  "ctrl+Home shift+Next" "$whole"
  "ctrl+Home shift+ctrl+Down" $'starting task B\n'
  "ctrl+Home ctrl+shift+Right" "starting "
  "ctrl+Home ctrl+Right ctrl+Right ctrl+shift+Right" "B"
  "ctrl+Home End ctrl+shift+Right" $'\n'
  "ctrl+Home Down ctrl+shift+Left" $'\n'
  # Left moves the caret from where it is, not to the selection's start.
  "ctrl+Home shift+ctrl+End Left shift+Right" $'\n'
  # Ctrl+A keeps a selection, and Tab leaves the focus in the log.
  "ctrl+Home shift+Down ctrl+a Tab" $'starting task B\n'
)
# Sets `copied` to what the clipboard holds, trailing line breaks included.
read_clipboard() { copied=$("$window_actions" paste && echo .) && copied=${copied%.}; }
for ((row = 0; row < ${#keys_and_copy[@]}; row += 2)); do
  read -r -a keys <<<"${keys_and_copy[row]}"
  click 600 580
  xdotool key "${keys[@]}" ctrl+c
  read_clipboard || die "in the log, ${keys[*]} then ctrl+c left the clipboard empty"
  [[ "$copied" == "${keys_and_copy[row + 1]}" ]] ||
    die "in the log, ${keys[*]} then ctrl+c copied '$copied', not '${keys_and_copy[row + 1]}'"
done
# The cut keys copy nothing, and Ctrl+A selects nothing for Ctrl+C to copy: the
# last row's copy stays. Typing changes nothing.
click 600 580
xdotool key ctrl+Home shift+End ctrl+x shift+Delete
read_clipboard && [[ "$copied" == $'starting task B\n' ]] ||
  die "in the log, a cut key copied: '$copied'"
click 600 580
xdotool key ctrl+a ctrl+c
read_clipboard && [[ "$copied" == $'starting task B\n' ]] ||
  die "in the log, ctrl+a then ctrl+c copied: '$copied'"
xdotool type "typed"
xdotool key BackSpace Delete Return ctrl+v
copy_log
[[ "$(cat "$scratch/log.txt")"$'\n' == "$whole" ]] || die "typing into the log changed it"
say "in the log: the caret keys select as in an edit control; Ctrl+A, cutting and typing do nothing"

# A click gives A the focus; Enter, Tab and the arrows neither press it nor move
# the focus, Space presses it once, and B, clicked last, starts after both As.
started() { copy_log && sed -n 's/^starting task \([A-F]\)$/\1/p' "$scratch/log.txt" | tr -d '\n'; }
before=$(started)
click_button "task A, pri: 0"
xdotool key Return KP_Enter Tab shift+Tab ctrl+Tab Down Right Up Left space
click_button "task B, pri: 0"
b_started() { now=$(started) && [[ "$now" == "$before"*B ]]; }
poll 10 b_started || die "a click on B after the keys on A did not start B; starts read: $now"
[[ "$now" == "${before}AAB" ]] ||
  die "after a click on A, its keys and a click on B, the tasks started were ${now#"$before"}, not AAB"
say "on the buttons: a click takes the focus, Space presses, Tab, Enter and the arrows do nothing"

close_program "the program"
say "closed through WM_DELETE_WINDOW: exit status 0"

echo "== screen: a live trace"
set +e
timeout 10 "$build/tools/tideloom-traced" >"$scratch/traced.out" 2>"$scratch/traced.err"
status=$?
set -e
[[ $status -eq 2 && "$(head -n 2 "$scratch/traced.err")" == $'tideloom-traced: no trace file named\nusage: tideloom-traced TRACE.json (the Chrome trace of the whole run)' ]] ||
  die "tideloom-traced without a file ended with status $status: $(cat "$scratch/traced.err")"
# Options are never file names: each ends before any window, and writes no file.
traced=$PWD/$build/tools/tideloom-traced
mkdir "$scratch/options"
for option in --help --frobnicate; do
  set +e
  (cd "$scratch/options" && timeout 10 "$traced" "$option" >"$scratch/traced.out" 2>"$scratch/traced.err")
  status=$?
  set -e
  expected=0 shown=traced.out
  [[ $option == --help ]] || expected=2 shown=traced.err
  [[ $status -eq $expected && "$(grep -c '^usage: tideloom-traced TRACE.json' "$scratch/$shown")" == 1 &&
     -z "$(ls -A "$scratch/options")" ]] ||
    die "tideloom-traced $option ended with status $status, leaving '$(ls -A "$scratch/options")': $(cat "$scratch/traced.err")"
done
# Starts tideloom-traced with the trace file $1 and clicks B, waiting for both its lines.
start_traced_with_b() {
  env -u WAYLAND_DISPLAY GDK_BACKEND=x11 NO_AT_BRIDGE=1 G_DEBUG=fatal-criticals \
    "$traced" "$1" >"$scratch/program.out" 2>"$scratch/program.err" &
  program_pid=$!
  poll 15 find_window tideloom || die "tideloom-traced showed no window named 'tideloom' within 15 s"
  click_button "task B, pri: 0"
  poll 5 log_has "starting task BB" || die "tideloom-traced: a click on B did not start it"
}
start_traced_with_b "$scratch/live.json"
click_button "task C, pri: 1"
poll 5 log_has "starting task C" || die "tideloom-traced: a click on C did not start it"
close_program tideloom-traced
python3 tests/screen/check_live_trace.py "$scratch/live.json" || die "the live trace is not as expected"
say "tideloom-traced: B then C, closed with status 0; the trace shows the claim and both cancellations"

# SIGTERM closes the window as its close button would, so the trace is written;
# until then an earlier trace at that path stays as it was.
interrupted=$scratch/interrupted.json
echo earlier >"$interrupted"
start_traced_with_b "$interrupted"
[[ "$(cat "$interrupted")" == earlier ]] || die "tideloom-traced changed the earlier trace before its end"
# SIGUSR1 asks for the list of the tasks in use, written beside the trace while it runs.
kill -USR1 "$program_pid"
dump_written() { grep -q '^tasks in use: ' "$interrupted.dump" 2>/dev/null; }
poll 5 dump_written || die "SIGUSR1 wrote no dump into $interrupted.dump"
[[ "$(grep -c '^task #' "$interrupted.dump")" == "$(sed -n 's/^tasks in use: //p' "$interrupted.dump")" &&
   "$(grep -c '^task #' "$interrupted.dump")" -ge 1 ]] ||
  die "the dump SIGUSR1 wrote does not list the tasks it counts: $(cat "$interrupted.dump")"
kill -0 "$program_pid" || die "SIGUSR1 ended tideloom-traced"
kill -TERM "$program_pid"
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
poll 10 program_ended || die "tideloom-traced still runs 10 s after SIGTERM"
status=0
wait "$program_pid" || status=$?
program_pid=""
[[ $status -eq 0 ]] || die "SIGTERM ended tideloom-traced with status $status"
python3 -c '
import json, sys
events = json.load(open(sys.argv[1], encoding="utf-8"))["traceEvents"]
names = [e["args"]["name"] for e in events if e["name"] == "thread_name"]
assert any(n.startswith("B#") for n in names) and any(n.startswith("BB#") for n in names), names
' "$interrupted" || die "the trace of the run ended by SIGTERM is not as expected"
[[ -z "$(ls "$scratch" | grep '\.partial$')" ]] || die "tideloom-traced left its partial trace beside the file"
say "tideloom-traced: SIGUSR1 wrote the dump beside the trace; SIGTERM closed it with status 0 and the trace replaced the earlier one; options open no window"
