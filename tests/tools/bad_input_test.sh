#!/usr/bin/env bash
# Bad input to tideloom-replay: one clear message on stderr, nothing on stdout,
# exit code 2. Usage: bad_input_test.sh TOOL
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# The buttons come from the tool's own usage text: "a button A to F".
choice=$("$tool" --help | sed -n "s/.*'<ms> <action>': \(a button [A-Z] to [A-Z]\) to click.*/\1/p")
read -r _ _ first _ last <<<"$choice"
if [[ -z $first || -z $last ]]; then
  echo "FAILED: no button range in the usage text"
  exit 1
fi
# The letter after the last button names none.
unknown=$(printf "\\$(printf '%03o' $(($(printf '%d' "'$last") + 1)))")
printf '0 %s\n' "$first" >good.txt
printf '0 %s\n5 X\n' "$first" >bad.txt
passed=0
failed=0

# check_from NAME SOURCE FIRST_LINE_OF_STDERR [ARGUMENT...]: standard input is
# read from the path SOURCE, or closed when SOURCE is 'closed'.
check_from() {
  local name=$1 source=$2 expected=$3
  shift 3
  local printed code complaint
  if [[ $source == closed ]]; then
    printed=$(timeout 20 "$tool" "$@" 2>stderr.txt <&-)
  else
    printed=$(timeout 20 "$tool" "$@" 2>stderr.txt <"$source")
  fi
  code=$?
  complaint=$(head -n 1 stderr.txt)
  if [[ $code -eq 2 && -z $printed && $complaint == "$expected" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s: exit code %s\n  expected: %s\n  stderr:   %s\n  stdout:   %s\n' \
      "$name" "$code" "$expected" "$complaint" "$printed"
  fi
}

# check NAME STDIN FIRST_LINE_OF_STDERR [ARGUMENT...]; STDIN is a printf format.
check() {
  local name=$1 input=$2
  shift 2
  # shellcheck disable=SC2059
  printf -- "$input" >stdin.txt
  check_from "$name" stdin.txt "$@"
}

p='tideloom-replay:'
check 'unknown action' "0 $first\\n300 $unknown\\n" "$p <stdin>:2: unknown action '$unknown' ($choice, or close)"
lower=${first,,}
check 'lower-case button' "0 $lower\\n" "$p <stdin>:1: unknown action '$lower' ($choice, or close)"
check 'time going backwards' '500 A\n# a comment\n300 B\n' "$p <stdin>:3: time 300 goes back before 500 on line 1"
check 'garbage number' '12x A\n' "$p <stdin>:1: bad time '12x' (milliseconds, digits only)"
check 'negative time' '-5 A\n' "$p <stdin>:1: bad time '-5' (milliseconds, digits only)"
check 'time past the last' '1000000000000 A\n' "$p <stdin>:1: time '1000000000000' is too large (at most 999999999999 ms)"
check 'control bytes' '\001\377 A\n' "$p <stdin>:1: bad time '??' (milliseconds, digits only)"
check 'missing action' '0 A\n300 # nothing\n' "$p <stdin>:2: missing action after time 300"
check 'a word too many' '300 A B\n' "$p <stdin>:1: unexpected 'B' after the action"
check 'event after close' '100 close\n200 A\n' "$p <stdin>:2: 'A' comes after the close on line 1"
check 'named file' '' "$p bad.txt:2: unknown action 'X' ($choice, or close)" bad.txt
check 'missing file' '' "$p cannot open 'nope.txt': No such file or directory" nope.txt
check 'a directory' '' "$p cannot read '.': it is a directory" .
check 'unknown option' '' "$p unknown option '--frobnicate'" --frobnicate good.txt
check 'option without its file' '' "$p --trace needs a file name" good.txt --trace
check 'two scenarios' '' "$p only one scenario, not also 'good.txt'" good.txt good.txt
check 'unwritable trace' '' "$p cannot write 'no/such/t.json': No such file or directory" --trace no/such/t.json good.txt

check_from 'standard input a directory' . "$p cannot read standard input: Is a directory"
check_from 'standard input closed' closed "$p cannot read standard input: Bad file descriptor"
check_from 'a line without end' /dev/zero "$p <stdin>:1: line longer than 4096 characters"
check 'a line too long' "0 A\\n0 B #$(printf '%*s' 4100 '')\\n" "$p <stdin>:2: line longer than 4096 characters"
check 'empty trace name' '' "$p --trace needs a file name" --trace '' good.txt
check 'trace given twice' '' "$p --trace given twice" --trace a.json --trace b.json good.txt
check 'svg given twice' '' "$p --svg given twice" --svg a.svg --svg b.svg good.txt
check 'one file for both' '' "$p --trace 't' and --svg './t' are one file" --trace t --svg ./t good.txt
check 'output over the scenario' '' "$p 'good.txt' is the scenario; it would be overwritten" --svg good.txt good.txt

# Outputs are told apart as files, whatever names lead to them, and nothing is
# emptied or created before they are.
ln good.txt linked.txt
check 'trace a hard link to the scenario' '' "$p 'linked.txt' is the scenario; it would be overwritten" --trace linked.txt good.txt
ln -s picture.svg to-picture.json
check 'trace a link to the picture to come' '' "$p --trace 'to-picture.json' and --svg 'picture.svg' are one file" --trace to-picture.json --svg picture.svg good.txt
check 'scenario on standard input' "0 $first\\n" "$p 'stdin.txt' is the scenario; it would be overwritten" --trace stdin.txt
if ! cmp -s good.txt linked.txt || [[ $(cat good.txt) != "0 $first" || -e picture.svg ]]; then
  failed=$((failed + 1))
  echo "FAILED: a refused output changed a file: $(cat good.txt), $(ls)"
fi

# A pipe is written in place, and one that nothing reads is refused at once
# rather than waited on; a pipe or a file is shared by no two outputs, a device
# that keeps nothing may be.
mkfifo nobody.fifo
check 'trace to a pipe nothing reads' '' "$p cannot write 'nobody.fifo': it is a pipe that nothing reads: No such device or address" --trace nobody.fifo good.txt
check 'trace into the transcript'"'"'s pipe' '' "$p '/dev/stdout' is also standard output, where the transcript goes" --trace /dev/stdout good.txt
if ! timeout 20 "$tool" --trace /dev/null --svg /dev/null good.txt >/dev/null 2>stderr.txt; then
  failed=$((failed + 1))
  echo "FAILED: /dev/null for both outputs was refused: $(cat stderr.txt)"
else
  passed=$((passed + 1))
fi
# A transcript into a pipe whose reader is gone: one message and exit code 2,
# not the silent end that SIGPIPE would bring.
closed_pipe=$(python3 -c '
import os, subprocess, sys
read_end, write_end = os.pipe()
os.close(read_end)
run = subprocess.run(sys.argv[1:], stdout=write_end, stderr=subprocess.PIPE, timeout=20)
print(run.returncode, run.stderr.decode().splitlines()[:1])' "$tool" good.txt)
if [[ $closed_pipe != "2 ['$p cannot write standard output: Broken pipe']" ]]; then
  failed=$((failed + 1))
  echo "FAILED: a transcript into a closed pipe ended with: $closed_pipe"
else
  passed=$((passed + 1))
fi

# check_written NAME STDOUT FIRST_LINE_OF_STDERR [ARGUMENT...]: standard output
# goes to the path STDOUT; a lost write is exit code 2 and one message.
check_written() {
  local name=$1 target=$2 expected=$3
  shift 3
  local code complaint
  timeout 20 "$tool" "$@" >"$target" 2>stderr.txt </dev/null
  code=$?
  complaint=$(head -n 1 stderr.txt)
  if [[ $code -eq 2 && $complaint == "$expected" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s: exit code %s\n  expected: %s\n  stderr:   %s\n' "$name" "$code" "$expected" "$complaint"
  fi
}
full='No space left on device'
check_written 'transcript to a full device' /dev/full "$p cannot write standard output: $full" good.txt
check_written 'usage to a full device' /dev/full "$p cannot write standard output: $full" --help
check_written 'trace to a full device' /dev/null "$p cannot write '/dev/full': $full" --trace /dev/full good.txt
check_written 'picture to a full device' /dev/null "$p cannot write '/dev/full': $full" --svg /dev/full good.txt
check_written 'trace over the transcript' transcript.txt "$p 'transcript.txt' is also standard output, where the transcript goes" --trace transcript.txt good.txt
# A run that fails leaves an earlier output as it was, and creates none.
echo earlier >earlier.json
check_written 'a failed run keeps the earlier trace' /dev/full "$p cannot write standard output: $full" --trace earlier.json --svg new.svg good.txt
if [[ $(cat earlier.json) != earlier || -e new.svg ]]; then
  failed=$((failed + 1))
  echo "FAILED: a failed run changed its outputs: $(cat earlier.json), $(ls)"
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
