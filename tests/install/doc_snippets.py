#!/usr/bin/env python3
"""Writes each ```cpp block of README.md and docs/*.md into a file of its own.

Usage: doc_snippets.py ROOT OUT. Each block becomes OUT/<doc>-<line>.cpp, a
translation unit as written, with a #line so that a compiler's message names
the document and its line. Prints the files written, one a line.
"""
import pathlib
import re
import sys

FENCE = re.compile(r"^\s*```")
CPP_FENCE = re.compile(r"^\s*```(cpp|c\+\+)\s*$")


def blocks(path):
    """(line of the block's first line, its text) for each cpp block in path."""
    start, lines = 0, []
    fenced = None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if fenced is None:
            if FENCE.match(line):
                fenced = "cpp" if CPP_FENCE.match(line) else "other"
                start, lines = number + 1, []
            continue
        if FENCE.match(line):
            if fenced == "cpp":
                yield start, "\n".join(lines) + "\n"
            fenced = None
            continue
        lines.append(line)
    if fenced is not None:
        sys.exit(f"doc_snippets: {path}: a block opened at line {start - 1} is never closed")


def main():
    root, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for stale in out.glob("*.cpp"):
        stale.unlink()
    for doc in [root / "README.md", *sorted((root / "docs").glob("*.md"))]:
        relative = doc.relative_to(root).as_posix()
        for start, text in blocks(doc):
            name = re.sub(r"[^A-Za-z0-9]+", "-", relative) + f"-{start}.cpp"
            (out / name).write_text(f'#line {start} "{relative}"\n{text}', encoding="utf-8")
            print(out / name)


if __name__ == "__main__":
    main()
