# Shared by the scripts (sourced, from the repository's root): the presets that
# `make test` runs, the job count, a display for the runs on a screen, bounded
# waits, and the example built against an install.

jobs=${JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs

# The workflow presets of CMakePresets.json, one a line: each configures, builds
# and tests one Linux build.
workflow_presets() {
  cmake --workflow --list-presets | sed -n 's/^  "\([^"]*\)".*/\1/p'
}

# Runs the command every 0.1 s until it succeeds or `seconds` have passed.
poll() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Makes sure DISPLAY names a usable X display: the one set, or else an Xvfb on a
# free display, written to $1/display and stopped by stop_display. `die` must be
# defined by the caller.
xvfb_pid=""
start_display() {
  local scratch=$1
  if [[ -n "${DISPLAY:-}" ]] && timeout 5 xdpyinfo >/dev/null 2>&1; then
    return
  fi
  # Xvfb picks a free display itself and writes its number once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # True once the display is written, or Xvfb has ended without writing it.
  xvfb_settled() {
    [[ -s "$scratch/display" ]] || ! kill -0 "$xvfb_pid" 2>/dev/null
  }
  poll 10 xvfb_settled && [[ -s "$scratch/display" ]] ||
    die "Xvfb gave no display within 10 s: $(cat "$scratch/xvfb.log")"
  export DISPLAY=":$(head -n1 "$scratch/display")"
}

stop_display() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}

# The pid of the program a script drives on the display, or empty.
program_pid=""

# Ends the driven program if it still runs; for a script's clean-up.
stop_program() {
  if [[ -n "$program_pid" ]]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
  fi
}

# Asks the driven program's window $window to close as a window manager does and
# waits for the program to end; `die`s, naming it $1 (and showing file $2, if
# given), unless it exits with 0.
close_program() {
  local what=$1 details=${2:-}
  "$window_actions" close "$window"
  program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
  poll 10 program_ended || die "$what still runs 10 s after its window was asked to close"
  local status=0
  wait "$program_pid" || status=$?
  program_pid=""
  [[ $status -eq 0 ]] ||
    die "closing the window ended $what with status $status${details:+: $(cat "$details")}"
}

# Installs build/$1 into the scratch prefix build/$1/example-prefix and builds
# examples/ against it in build/$1/example, a project of its own, as a program
# outside the tree would: with the library's toolchain, if it has one; then
# checks that the install lets such a program name only the public face.
build_example() {
  local preset=$1
  local prefix=$PWD/build/$preset/example-prefix
  local build=build/$preset/example
  local log=build/$preset/example.log
  local toolchain
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "build/$preset/CMakeCache.txt")
  local find=(-DCMAKE_PREFIX_PATH="$prefix")
  # A cross build looks for packages under its root paths only; its toolchain
  # file is the one the package installs.
  [[ -z "$toolchain" ]] ||
    find=(-DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/tideloom/$(basename "$toolchain")"
          -DCMAKE_FIND_ROOT_PATH="$prefix")
  rm -rf "$prefix" "$build"
  cmake --install "build/$preset" --prefix "$prefix" >"$log" 2>&1 &&
    cmake -S examples -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${find[@]}" >>"$log" 2>&1 &&
    cmake --build "$build" >>"$log" 2>&1 ||
    die "the example did not build against the install of build/$preset: $(tail -n 20 "$log")"
  # The install shows the public face only: a program naming the insides fails to compile.
  rm -rf "build/$preset/public-face"
  cmake -S tests/install -B "build/$preset/public-face" "${find[@]}" >>"$log" 2>&1 ||
    die "the install of build/$preset shows more than the public face: $(grep -A3 'CMake Error' "$log" | head -n 8)"
}

# Sets `window` to the visible X window titled exactly $1; false while there is none.
find_window() {
  window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) &&
    [[ -n "$window" ]]
}

# Clicks at ($2, $3) of X window $1.
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# The default build's helper for what xdotool cannot do: close a window as a
# window manager asks, cover it for a moment, paste.
window_actions=build/default/tests/screen/window_actions

# Prints what a person gets by clicking into the text box at ($2, $3) of X window
# $1, selecting from its start to its end and copying it (as in a Windows edit
# control, Ctrl+A selects nothing there).
copy_text() {
  click_at "$1" "$2" "$3"
  xdotool key ctrl+Home ctrl+shift+End ctrl+c
  timeout 5 "$window_actions" paste
}
