#!/usr/bin/env python3
"""Fails unless every event of task_observer reaches the trace.

An event the recorder does not override compiles and is lost from every trace,
the live one included; one without a row in the table of decision kinds is
overridden but never told apart by the writers; and a decision kind without
its row would be read from another's. So the lists are read from the headers.
Usage: check_recorder_events.py OBSERVER_HEADER RECORDER_HEADER KINDS_HEADER"""
import re
import sys


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main(observer_header, recorder_header, kinds_header):
    events = set(re.findall(r"\bvirtual\s+void\s+(\w+)\s*\(", read(observer_header)))
    body = re.search(r"class\s+decision_recorder\b[^{]*\{(.*?)\n\};", read(recorder_header), re.S)
    kinds_text = read(kinds_header)
    enum = re.search(r"enum\s+class\s+decision_kind\s*\{(.*?)\};", kinds_text, re.S)
    table = re.search(r"decision_kinds\[\]\s*=\s*\{(.*?)\n\};", kinds_text, re.S)
    kept = re.search(r"events_kept_with_the_task\[\]\s*=\s*\{(.*?)\};", kinds_text, re.S)
    if not events or not body or not enum or not table or not kept:
        print("check_recorder_events: cannot read the observer's events, the recorder's class "
              "or the table of decision kinds")
        return 1
    faults = []
    overridden = set(re.findall(r"\bvoid\s+(\w+)\s*\([^;]*?\)\s*noexcept\s+override\b",
                                body.group(1)))
    if missing := sorted(events - overridden):
        faults.append("the decision recorder does not record these observer events: " +
                      ", ".join(missing))
    rows = re.findall(r"\{decision_kind::(\w+),\s*\"(\w+)\"", table.group(1))
    named = {event for _, event in rows} | set(re.findall(r"\"(\w+)\"", kept.group(1)))
    if unnamed := sorted(events - named):
        faults.append("no row of decision_kinds (nor events_kept_with_the_task) names these "
                      "observer events: " + ", ".join(unnamed))
    kinds = re.findall(r"\b(\w+)\s*,", enum.group(1) + ",")
    if [kind for kind, _ in rows] != kinds:
        faults.append("decision_kinds must have one row per decision_kind, in its order: the enum "
                      f"lists {', '.join(kinds)}; the rows {', '.join(k for k, _ in rows)}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"the decision recorder records all {len(events)} observer events, "
          f"and the table has a row for each of the {len(kinds)} decision kinds")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
