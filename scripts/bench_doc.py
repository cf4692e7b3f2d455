#!/usr/bin/env python3
"""Puts the table of one `make bench` run into docs/performance.md, between its
two marker lines, so that the figures live in that one place.

Usage: bench_doc.py [TABLE]; TABLE is what scripts/bench.sh kept, by default
build/default/bench-results/table.md. `make bench-doc` runs the benchmarks and then this."""
import os
import sys

BEGIN = "<!-- the table of scripts/bench_table.py, written by scripts/bench_doc.py -->"
END = "<!-- end of the table -->"
DOC = os.path.join(os.path.dirname(__file__), "..", "docs", "performance.md")


def main(argv):
    table_path = argv[0] if argv else os.path.join("build", "default", "bench-results", "table.md")
    with open(table_path, encoding="utf-8") as f:
        table = f.read().strip()
    with open(DOC, encoding="utf-8") as f:
        doc = f.read()
    if BEGIN not in doc or END not in doc:
        print(f"bench_doc: {DOC} lacks its marker lines", file=sys.stderr)
        return 1
    head, rest = doc.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    with open(DOC, "w", encoding="utf-8") as f:
        f.write(f"{head}{BEGIN}\n```text\n{table}\n```\n{END}{tail}")
    print(f"bench_doc: wrote the table of {table_path} into docs/performance.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
