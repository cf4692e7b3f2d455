#!/usr/bin/env python3
"""Fails unless the decision recorder overrides every event of task_observer.

An event the recorder does not override compiles and is lost from every trace,
the live one included, so the list is read from the two headers themselves.
Usage: check_recorder_events.py OBSERVER_HEADER RECORDER_HEADER"""
import re
import sys


def main(observer_header, recorder_header):
    with open(observer_header, encoding="utf-8") as f:
        events = set(re.findall(r"\bvirtual\s+void\s+(\w+)\s*\(", f.read()))
    with open(recorder_header, encoding="utf-8") as f:
        recorder = f.read()
    body = re.search(r"class\s+decision_recorder\b[^{]*\{(.*?)\n\};", recorder, re.S)
    if not events or not body:
        print("check_recorder_events: cannot read the observer's events or the recorder's class")
        return 1
    overridden = set(re.findall(r"\bvoid\s+(\w+)\s*\([^;]*?\)\s*noexcept\s+override\b",
                                body.group(1)))
    missing = sorted(events - overridden)
    if missing:
        print("the decision recorder does not record these observer events: " + ", ".join(missing))
        return 1
    print(f"the decision recorder records all {len(events)} observer events")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
