#!/usr/bin/env python3
"""Fails when a target of one room builds on a target of a later room.

The rooms build one way: support, platform, runtime, kit, demo, tools, tests; a target may use
its own room's targets and those of earlier rooms only (the tests use the tools,
never the other way). The edges are CMake's own graph of the targets, from a
configure of the source tree into a scratch folder with --graphviz; the room of
each target is the folder that made it, from that configure's target_rooms.txt.

Usage: check_room_edges.py CMAKE SOURCE_DIR SCRATCH_DIR [CMAKE ARGUMENTS...]"""
import os
import re
import shutil
import subprocess
import sys

ROOMS = ("support", "platform", "runtime", "kit", "demo", "tools", "tests")


def room_rank(folder):
    top = folder.split("/", 1)[0]
    return ROOMS.index(top) if top in ROOMS else None


def main(cmake, source, scratch, *arguments):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    dot = os.path.join(scratch, "targets.dot")
    configure = subprocess.run([cmake, "-S", source, "-B", scratch, f"--graphviz={dot}", *arguments],
                               capture_output=True, text=True)
    if configure.returncode != 0:
        print(configure.stdout + configure.stderr)
        print("check_room_edges: the scratch configure failed")
        return 1
    rooms = {}
    with open(os.path.join(scratch, "target_rooms.txt"), encoding="utf-8") as f:
        for line in f:
            target, _, folder = line.strip().partition(" ")
            rooms[target] = folder
    with open(dot, encoding="utf-8") as f:
        graph = f.read()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', graph))
    wrong = []
    for user, used in re.findall(r'"(node\d+)" -> "(node\d+)"', graph):
        user_name, used_name = names.get(user), names.get(used)
        if user_name not in rooms or used_name not in rooms:
            continue
        user_rank, used_rank = room_rank(rooms[user_name]), room_rank(rooms[used_name])
        if user_rank is not None and used_rank is not None and used_rank > user_rank:
            wrong.append(f"{user_name} ({rooms[user_name]}) uses {used_name} ({rooms[used_name]})")
    if wrong:
        print("these targets build on a later room (the order is " + " -> ".join(ROOMS) + "):")
        print("\n".join("  " + edge for edge in sorted(set(wrong))))
        return 1
    print(f"{len(rooms)} targets: every edge goes from a later room to an earlier one or stays in its room")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
