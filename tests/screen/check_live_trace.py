"""Checks the trace that tideloom-traced wrote for a run in which a person
clicked B, then C, then closed the window: valid trace-event JSON with a named
track for each of B, BB and C, C's granted claim on group 1 at priority 1, and
B and BB marked cancelled by it, each with the flow arrow from C.
Usage: check_live_trace.py TRACE.json"""
import json
import re
import sys

events = json.load(open(sys.argv[1], encoding="utf-8"))["traceEvents"]
for e in events:
    assert e["ph"] in "MXisf" and isinstance(e["pid"], int) and isinstance(e["tid"], int), e
    if e["ph"] != "M":
        assert e["ts"] >= 0, e
    if e["ph"] == "X":
        assert e["dur"] >= 0, e

tracks = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
assert {e["tid"] for e in events} <= set(tracks), "a track without a name"
by_task = {}
for tid, name in tracks.items():
    found = re.match(r"(B|BB|C)#\d+ ", name)
    if found:
        by_task[found.group(1)] = tid
assert set(by_task) == {"B", "BB", "C"}, tracks
label = {task: tracks[tid].split(" ")[0] for task, tid in by_task.items()}

def on(task, name):
    return [e for e in events if e["tid"] == by_task[task] and e["name"] == name]

assert on("C", "claims group 1 at priority 1: granted"), "no claim of C's"
for victim in ("B", "BB"):
    marks = on(victim, "marked cancelled by " + label["C"])
    assert len(marks) == 1 and marks[0]["args"]["cause"] == "claim", (victim, marks)
starts = sorted(e["id"] for e in events if e["ph"] == "s" and e["tid"] == by_task["C"])
ends = sorted(e["id"] for e in events if e["ph"] == "f")
assert len(starts) == 2 and set(starts) <= set(ends), (starts, ends)

log = [e["name"] for e in events if e.get("cat") == "log"]
assert log[:3] == ["starting task B", "starting task BB", "starting task C"], log
assert log[-1] == "close, exit 0", log
print("live trace: B, BB and C on their tracks; C's claim cancels B and BB")
