"""Checks the files of tideloom-replay --trace and --svg: the trace is valid
JSON in the trace-event format, every flow arrow has both ends and every task
track a name; the picture is valid XML with a row and the cancellation arrow.
Usage: check_outputs.py TOOL SCENARIO WORK_DIR"""
import json
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

tool, scenario, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
work.mkdir(parents=True, exist_ok=True)
trace_path, svg_path = work / "trace.json", work / "timeline.svg"
subprocess.run([tool, "--trace", str(trace_path), "--svg", str(svg_path), scenario],
               check=True, stdout=subprocess.DEVNULL, timeout=60)

events = json.loads(trace_path.read_text())["traceEvents"]
named = {e["tid"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
assert {e["tid"] for e in events} <= named, "a track without a name"
for e in events:
    assert e["ph"] in "MXisf", e
    if e["ph"] == "X":
        assert e["dur"] >= 0 and e["ts"] >= 0, e
starts = sorted(e["id"] for e in events if e["ph"] == "s")
ends = sorted(e["id"] for e in events if e["ph"] == "f")
assert starts == ends and starts, "flow arrows without both ends"
marks = [e for e in events if e["name"] == "marked cancelled by C#2"]
assert len(marks) == 1 and marks[0]["args"] == {
    "cause": "claim", "by": "C#2", "claim_groups": 1, "claim_priority": 1}, marks
assert any(e["name"] == "finished cancelled" and e["ts"] // 1000 == 5000 for e in events)

svg = ElementTree.parse(svg_path).getroot()
texts = [t.text for t in svg.iter("{http://www.w3.org/2000/svg}text")]
for wanted in ("A#1", "C#2", "starting task C",
               "1000 ms: A#1 marked cancelled by C#2, which claims group 1 at priority 1"):
    assert wanted in texts, (wanted, texts)
assert "finished cancelled" in texts and "ended cancelled" not in texts, texts

# At scale: 400 clicks on E in one millisecond take more than a thousand
# decisions and log lines there; their order must survive on the time axis, and
# the picture must stay within what renderers draw.
crowd = work / "crowd.txt"
crowd.write_text("0 E\n" * 400)
subprocess.run([tool, "--trace", str(trace_path), "--svg", str(svg_path), str(crowd)],
               check=True, stdout=subprocess.DEVNULL, timeout=60)
events = json.loads(trace_path.read_text())["traceEvents"]
log_times = [e["ts"] for e in events if e.get("cat") == "log"]
assert sum(1 for t in log_times if t < 1000) > 1000, "the scenario no longer crowds one millisecond"
assert all(a < b for a, b in zip(log_times, log_times[1:])), "log lines share a timestamp"
spawns = [e["ts"] for e in events if e.get("cat") == "decision" and "spawned" in e["name"]]
assert all(a < b for a, b in zip(spawns, spawns[1:])), "spawns share a timestamp"
for tid in {e["tid"] for e in events if e["ph"] == "X"}:
    spans = sorted((e for e in events if e["ph"] == "X" and e["tid"] == tid), key=lambda e: e["ts"])
    for before, after in zip(spans, spans[1:]):
        assert before["ts"] + before["dur"] <= after["ts"] + 1e-6, (before, after)
svg = ElementTree.parse(svg_path).getroot()
assert float(svg.get("height")) <= 32767, svg.get("height")
print("2 passed, 0 failed")
