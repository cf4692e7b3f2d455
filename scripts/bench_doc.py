#!/usr/bin/env python3
"""Puts the table of one `make bench` run, or the figures of one `make load` run,
into docs/performance.md between its marker lines, so that the figures live in
that one place, each block with the machine and the date of its run.

Usage: bench_doc.py [TABLE] | bench_doc.py --load [FIGURES]; TABLE is what
scripts/bench.sh kept (build/default/bench-results/table.md), FIGURES what
`make load` kept (build/default/load-figures.txt). `make bench-doc` and
`make load-doc` run the measurement and then this."""
import datetime
import os
import sys

import bench_table

BLOCKS = {
    "bench": ("<!-- the table of scripts/bench_table.py, written by scripts/bench_doc.py -->",
              "<!-- end of the table -->",
              os.path.join("build", "default", "bench-results", "table.md")),
    "load": ("<!-- the figures of make load -->", "<!-- end of the figures of make load -->",
             os.path.join("build", "default", "load-figures.txt")),
}
DOC = os.path.join(os.path.dirname(__file__), "..", "docs", "performance.md")


def main(argv):
    block = "bench"
    if argv[:1] == ["--load"]:
        block, argv = "load", argv[1:]
    BEGIN, END, default_path = BLOCKS[block]
    table_path = argv[0] if argv else default_path
    with open(table_path, encoding="utf-8") as f:
        table = f.read().strip()
    if block == "load":
        table = (f"Machine: {bench_table.machine()}; run on "
                 f"{datetime.date.today().isoformat()}\n\n{table}")
    with open(DOC, encoding="utf-8") as f:
        doc = f.read()
    if BEGIN not in doc or END not in doc:
        print(f"bench_doc: {DOC} lacks its marker lines", file=sys.stderr)
        return 1
    head, rest = doc.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    with open(DOC, "w", encoding="utf-8") as f:
        f.write(f"{head}{BEGIN}\n```text\n{table}\n```\n{END}{tail}")
    print(f"bench_doc: wrote {table_path} into docs/performance.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
