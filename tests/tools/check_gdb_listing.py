#!/usr/bin/env python3
"""Runs the gdb listing of parked tasks in batch mode on a program with a task
parked in each way, live (gdb runs it to a breakpoint, so no attaching is
needed) and on the core file the program leaves when it aborts at that point,
where the system writes one into the working directory; checks that each
parked task's backtrace shows its body and the call it parked in.
Usage: check_gdb_listing.py GDB SCRIPT PROGRAM SCRATCH_DIR"""
import glob
import os
import re
import resource
import shutil
import subprocess
import sys

# (the state the listing gives, the body's frame, the parking call's frame)
EXPECTED = [
    ("parked: sleep", "sleeper_body", "tideloom::sleep_for"),
    ("parked: blocking_work", "blocking_body", "tideloom::run_blocking"),
    ("parked: join", "joiner_body", "tideloom::join"),
    ("parked: sleep", "joined_child_body", "tideloom::sleep_for"),
]


def listed_tasks(output):
    """Each task's line and the frames printed under it."""
    tasks = []
    for line in output.splitlines():
        if line.startswith("task "):
            tasks.append((line, []))
        elif tasks and re.match(r"#\d+ ", line):
            tasks[-1][1].append(line)
    return tasks


def faults_in(output, where):
    faults = []
    tasks = listed_tasks(output)
    if "tasks in use: 5" not in output:
        faults.append(f"{where}: no line 'tasks in use: 5'")
    waiting = [line for line, _ in tasks if "state=waiting for admission" in line]
    if len(waiting) != 1:
        faults.append(f"{where}: {len(waiting)} tasks waiting for admission, not 1")
    for state, body, call in EXPECTED:
        found = [frames for line, frames in tasks
                 if line.endswith("state=" + state) and any(f" {body} (" in f for f in frames)]
        if len(found) != 1:
            faults.append(f"{where}: {len(found)} tasks in state '{state}' with {body} in their frames")
            continue
        frames = found[0]
        names = [re.sub(r"^#\d+\s+(0x[0-9a-f]+ in )?", "", f) for f in frames]
        body_at = next(i for i, n in enumerate(names) if n.startswith(body + " ("))
        if not any(n.startswith(call + " (") or n.startswith(call + "(") for n in names[:body_at]):
            faults.append(f"{where}: {body}'s frames do not show {call} inside it:\n  " +
                          "\n  ".join(frames))
        if "make_fcontext" not in frames[-1]:
            faults.append(f"{where}: {body}'s frames do not end at the fiber's entry")
    return faults


def run_gdb(gdb, arguments, cwd):
    done = subprocess.run([gdb, "-batch", "-nx"] + arguments, cwd=cwd, capture_output=True,
                          text=True, timeout=120)
    return done.stdout + done.stderr


def unlimited_core():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def main(gdb, script, program, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    live = run_gdb(gdb, ["-ex", "break reached_the_listing_point", "-ex", "run", "-x", script,
                         "-ex", "tideloom-tasks", program], scratch)
    faults = faults_in(live, "live")
    subprocess.run([program, "--abort"], cwd=scratch, preexec_fn=unlimited_core,
                   capture_output=True, timeout=60)
    cores = glob.glob(os.path.join(scratch, "core*"))
    if cores:
        on_core = run_gdb(gdb, ["-x", script, "-ex", "tideloom-tasks", program, cores[0]], scratch)
        faults += faults_in(on_core, "core file")
    else:
        print("no core file was written into the working directory (the system sends it "
              "elsewhere); the core file's listing is not checked")
    for fault in faults:
        print(fault)
    if faults:
        print("the live listing:\n" + live)
        return 1
    print("gdb listed every parked task with its body and the call it parked in"
          + (", live and on a core file" if cores else ", live"))
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
