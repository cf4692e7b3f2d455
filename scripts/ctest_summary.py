#!/usr/bin/env python3
"""Reads one ctest run back as a person wants it: one line when it passed, with
each skipped test and its reason; the output of every test that failed in full.

Usage: ctest_summary.py LABEL CTEST_OUTPUT BUILD_DIR
CTEST_OUTPUT is what ctest printed; BUILD_DIR holds Testing/Temporary/LastTest.log,
where ctest keeps the output of every test, skipped ones included."""
import os
import re
import sys

PASSED_LINE = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: .*\s+Passed\s+[\d.]+ sec\s*$")
START_LINE = re.compile(r"^\s*Start\s+\d+: ")
SKIPPED_LINE = re.compile(r"^\s*\d+ - (\S+) \(Skipped\)\s*$")


def skip_reasons(build_dir, names):
    """{test name: the reason its output gives for the skip}."""
    path = os.path.join(build_dir, "Testing", "Temporary", "LastTest.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            log = f.read()
    except OSError:
        return {}
    reasons = {}
    for name in names:
        block = re.search(r"^\d+/\d+ Test: " + re.escape(name) + r"\n(.*?)^\"" + re.escape(name)
                          + r"\" end time", log, re.S | re.M)
        if not block:
            continue
        lines = block.group(1).splitlines()
        for at, line in enumerate(lines):
            if line.rstrip().endswith(": Skipped"):
                reason = []
                for more in lines[at + 1:]:
                    if not more.strip() or more.startswith("["):
                        break
                    reason.append(more.strip())
                reasons[name] = " ".join(reason)
                break
    return reasons


def main(label, output_path, build_dir):
    with open(output_path, encoding="utf-8", errors="replace") as f:
        output = f.read().splitlines()
    summary = next((line for line in reversed(output) if "tests failed out of" in line), None)
    total = next((line for line in reversed(output) if line.startswith("Total Test time")), "")
    skipped = [m.group(1) for m in map(SKIPPED_LINE.match, output) if m]
    failed = summary is None or not summary.startswith("100% tests passed")
    if failed:
        # Everything but the passing tests' lines: the failures with their output.
        print("\n".join(line for line in output
                        if not PASSED_LINE.match(line) and not START_LINE.match(line)))
    seconds = total.split("=")[-1].strip() if total else "?"
    print(f"{label}: {summary.strip() if summary else 'ctest gave no summary'}, in {seconds}")
    reasons = skip_reasons(build_dir, skipped)
    for name in skipped:
        print(f"  skipped {name}: {reasons.get(name) or 'no reason given'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
