#!/usr/bin/env python3
"""Prints our figures against their baselines from Google Benchmark JSON files.

Each figure is the median of its repetitions; each ratio pairs figures from the
same file, that is from the same process and the same run."""
import datetime
import json
import os
import platform
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(paths):
    """{group: {run_name: [repetition entries]}}, the group being the file's stem."""
    groups = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        runs = groups.setdefault(os.path.splitext(os.path.basename(path))[0], {})
        for entry in data.get("benchmarks", []):
            if entry.get("run_type") == "iteration" and "error_occurred" not in entry:
                runs.setdefault(entry["run_name"], []).append(entry)
    return groups


class Figures:
    def __init__(self, groups):
        self.groups = groups
        self.missing = []

    def entries(self, group, name):
        found = self.groups.get(group, {}).get(name + "/real_time") or self.groups.get(
            group, {}).get(name)
        if not found:
            self.missing.append(f"{group}: {name}")
        return found or []

    def ns(self, group, name):
        """Median real time of one iteration, in nanoseconds."""
        entries = self.entries(group, name)
        if not entries:
            return None
        return statistics.median(e["real_time"] * UNIT_NS[e["time_unit"]] for e in entries)

    def counter(self, group, name, counter):
        entries = self.entries(group, name)
        if not entries:
            return None
        return statistics.median(e[counter] for e in entries)


def time_text(ns):
    if ns is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} CPUs (nproc), {model}, Linux {platform.release()}"


def linear_fit(points):
    """Least-squares slope, intercept and R^2 of (x, y) points."""
    xs, ys = zip(*points)
    mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
    sxx = sum((x - mean_x) ** 2 for x in xs)
    slope = sum((x - mean_x) * (y - mean_y) for x, y in points) / sxx
    intercept = mean_y - slope * mean_x
    ss_tot = sum((y - mean_y) ** 2 for y in ys)
    ss_res = sum((y - intercept - slope * x) ** 2 for x, y in points)
    return slope, intercept, 1.0 - ss_res / ss_tot if ss_tot else 1.0


# The peer's fibers start with launch::dispatch, its fastest way to run one at once.
GROWTH = (
    ("a task's life / fiber(dispatch) + join", "BM_ours_task_life", "BM_peer_task_life", 0.5),
    ("a root and one child, both joined / a fiber that starts and joins a child",
     "BM_ours_joined_pair", "BM_peer_joined_pair", 0.8),
    ("run_blocking of empty work / a future fulfilled by a new thread", "BM_ours_run_blocking",
     "BM_peer_future_from_thread", 0.6),
    ("a scheduling pass with one complete chain", "BM_ours_pass_one_chain_ready", None, None),
    ("a claim that marks nothing new", "BM_ours_claim_marking_nothing_new", None, None),
)
PARKED = (0, 100, 10000, 100000)


def growth_table(f):
    """Each call with N tasks parked that it does not touch, ours beside the peer's."""
    print("\nWith N tasks parked (ours: a root outside any join and N - 1 children in join; "
          "Boost.Fiber: N fibers on a condition variable), in one process:")
    header = ("operation", "parked N", "ours", "Boost.Fiber", "ours / peer", "target")
    rows = []
    for label, ours_name, peer_name, at_most in GROWTH:
        base = None
        for n in PARKED:
            ours = f.ns("bench_growth", f"{ours_name}/{n}")
            peer = f.ns("bench_growth", f"{peer_name}/{n}") if peer_name else None
            base = ours if n == 0 else base
            ratio = f"{ours / peer:.3g}" if ours and peer else "-"
            target = f"<= {at_most:g} x" if at_most is not None and peer_name else ""
            if at_most is not None and ours and peer:
                target += " met" if ours / peer <= at_most else " MISSED"
            if n == PARKED[-1] and ours and base:
                growth = ours / base
                target += ("; " if target else "") + f"{growth:.2f} x N=0 " + (
                    "met" if growth <= 1.5 else "MISSED")
            rows.append((label if n == 0 else "", f"{n:,}", time_text(ours), time_text(peer),
                         ratio, target))
    base = None
    for n in PARKED:
        ours = f.ns("bench_burst", f"BM_ours_task_life_after_burst/{n}")
        base = ours if n == 0 else base
        target = ""
        if n == PARKED[-1] and ours and base:
            target = f"{ours / base:.2f} x N=0 " + ("met" if ours / base <= 1.5 else "MISSED")
        rows.append(("a task's life after a burst of N ended" if n == 0 else "", f"{n:,}",
                     time_text(ours), "-", "-", target))
    ours = f.ns("bench_parking", "BM_ours_park/100000/iterations:1")
    peer = f.ns("bench_parking", "BM_peer_park/100000/iterations:1")
    rows.append(("parking 100,000 tasks", "-", time_text(ours), time_text(peer),
                 f"{ours / peer:.3g}" if ours and peer else "-",
                 "< 1 x " + ("met" if ours and peer and ours < peer else "MISSED")))
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))


def lateness_line(f, group, name, label):
    """The p50 and p99 of a lateness row, against the target p99 <= 2 ms."""
    p50 = f.counter(group, f"{name}/min_time:1.500", "late_p50_ms")
    p99 = f.counter(group, f"{name}/min_time:1.500", "late_p99_ms")
    if p50 is not None and p99 is not None:
        print(f"  {label}: p50 {p50:.3g} ms, p99 {p99:.3g} ms"
              f" (target p99 <= 2 ms: {'met' if p99 <= 2 else 'MISSED'})")


def sleep_table(f):
    """sleep_for beside N sleepers, its lateness, and stoppable work's stop."""
    print("\nSleeps without a thread, and blocking work that hears its stop:")
    base = f.ns("bench_sleeping", "BM_sleep_arm_and_end/0")
    for n in PARKED:
        ours = f.ns("bench_sleeping", f"BM_sleep_arm_and_end/{n}")
        growth = "" if ours is None or not base else (
            f"; {ours / base:.2f} x N=0 " + ("met" if ours / base <= 1.5 else "MISSED"))
        threads = f.counter("bench_sleeping", f"BM_sleep_arm_and_end/{n}", "threads_added")
        added = "-" if threads is None else f"{threads:g}"
        print(f"  a sleep armed and ended by its handle, {n:,} sleeping: {time_text(ours)}"
              f" (threads added by the sleepers: {added}, target <= 1, the deadline waker; time target <= 1.5 x N=0{growth})")
    lateness_line(f, "bench_sleeping", "BM_sleep_lateness",
                  "lateness of a 12 ms sleep on an idle UI thread")
    for ms in (1, 5, 12):
        ours = f.ns("bench_sleeping", f"BM_ours_sleep_length/{ms}/manual_time")
        peer = f.ns("bench_sleeping", f"BM_peer_sleep_length/{ms}/manual_time")
        print(f"  a sleep of {ms} ms lasts: ours {time_text(ours)},"
              f" Boost.Fiber's this_fiber::sleep_for {time_text(peer)}")
    stop = f.ns("bench_sleeping", "BM_stop_after_mark/manual_time")
    if stop is not None:
        print(f"  from the mark to the task's end, work polling its token each ms: {time_text(stop)}"
              f" (target <= 20 ms: {'met' if stop <= 20e6 else 'MISSED'})")


def waits_table(f):
    """Events, timeouts, values from blocking work and yields, beside Boost.Fiber's nearest."""
    print("\nEvery-day waits (bench_waits, ours beside Boost.Fiber in one process):")

    def verdict(value, at_most):
        return "-" if value is None else ("met" if value <= at_most else "MISSED")

    def share(a, b):
        return None if a is None or not b else a / b

    def against(value, at_most):
        shown = "-" if value is None else f"{value:.3g}"
        return f"{shown} (target <= {at_most:g} x: {verdict(value, at_most)})"

    event = f.ns("bench_waits", "BM_ours_event_set_from_thread")
    peer_event = f.ns("bench_waits", "BM_peer_condition_notified_from_thread")
    wake = f.ns("bench_post", "BM_cross_thread_post_ping_pong")
    ratio = share(event, wake)
    print(f"  an event set from another thread to the waiter running: {time_text(event)}"
          f" (Boost.Fiber condition_variable notified from a thread: {time_text(peer_event)});"
          f" / the cross-thread post ping-pong: {against(ratio, 1.2)}")
    sleep = f.ns("bench_sleeping", "BM_sleep_arm_and_end/0")
    base = f.ns("bench_waits", "BM_ours_timeout_arm_and_disarm/0")
    peer_wait_for = f.ns("bench_waits", "BM_peer_condition_wait_for")
    for n in PARKED:
        ours = f.ns("bench_waits", f"BM_ours_timeout_arm_and_disarm/{n}")
        against_sleep = share(ours, sleep)
        growth = share(ours, base)
        print(f"  a timeout armed and disarmed without firing, {n:,} armed: {time_text(ours)};"
              f" / a sleep armed and ended: {against(against_sleep, 1.5)}; {'-' if growth is None else f'{growth:.2f}'}"
              f" x N=0 (target <= 1.5 x: {verdict(growth, 1.5)})")
    print(f"  Boost.Fiber condition_variable::wait_for of a minute, notified: {time_text(peer_wait_for)}")
    value = f.ns("bench_waits", "BM_ours_run_blocking_value")
    void = f.ns("bench_waits", "BM_ours_run_blocking_void")
    ratio = share(value, void)
    print(f"  run_blocking returning a value: {time_text(value)}, the void form: {time_text(void)};"
          f" ratio {against(ratio, 1.05)}")
    yielded = f.ns("bench_waits", "BM_ours_yield")
    life = f.ns("bench_waits", "BM_ours_task_life_beside_yield")
    peer_yield = f.ns("bench_waits", "BM_peer_yield")
    ratio = share(yielded, life)
    print(f"  a yield round trip: {time_text(yielded)} (Boost.Fiber this_fiber::yield:"
          f" {time_text(peer_yield)}); / a task's life: {against(ratio, 2)}")
    lateness_line(f, "bench_waits", "BM_timeout_lateness",
                  "from a 12 ms deadline to cancel_t on an idle UI thread")


CANCELLED_CHAINS = (
    ("N children parked in join, all marked by one claim", "BM_claimed_chain_ends"),
    ("N children that each throw", "BM_throwing_children_end"),
    ("N children asleep, all marked by one claim (from the mark)", "BM_claimed_sleepers_end"),
)
CHAIN_LENGTHS = (1000, 10000, 100000)


def cancelled_chain_table(f):
    """A chain that ends cancelled, per task from its spawn to its end, across N."""
    print("\nA root and N children that end cancelled, per task from the first spawn to the "
          "chain's end:")
    for label, name in CANCELLED_CHAINS:
        per_task = []
        for n in CHAIN_LENGTHS:
            ours = f.ns("bench_cancelled_chain", f"{name}/{n}")
            per_task.append(None if ours is None else ours / (n + 1))
        cells = ", ".join(f"N = {n:,}: {time_text(t)}" for n, t in zip(CHAIN_LENGTHS, per_task))
        verdict = ""
        if None not in per_task:
            growth = max(per_task) / per_task[0]
            verdict = f"; {growth:.2f} x N = 1,000 (<= 1.5 x " + (
                "met)" if growth <= 1.5 else "MISSED)")
        print(f"  {label}: {cells}{verdict}")


def main(argv):
    cpu = None
    if argv[:1] == ["--cpu"]:
        cpu, argv = argv[1], argv[2:]
    figures = Figures(load(argv))
    f = figures
    rows = []

    def ratio(label, ours, baseline, at_most=None, at_least=None, unit=time_text):
        value = ours / baseline if ours is not None and baseline else None
        if at_most is not None:
            target, met = f"<= {at_most:g} x", value is not None and value <= at_most
        else:
            target, met = f">= {at_least:g} x", value is not None and value >= at_least
        rows.append((label, unit(ours), unit(baseline),
                     "-" if value is None else f"{value:.3g}", target,
                     "-" if value is None else ("met" if met else "MISSED")))

    switch = f.ns("bench_switch", "BM_fiber_switch_round_trip")
    ratio("SwitchToFiber round trip / jump_fcontext round trip",
          switch, f.ns("bench_switch", "BM_fcontext_round_trip"), at_most=1.5)
    ratio("swapcontext round trip / SwitchToFiber round trip",
          f.ns("bench_switch", "BM_swapcontext_round_trip"), switch, at_least=20)

    life_fcontext = f.ns("bench_task_life", "BM_fcontext_round_trip")
    thread = f.ns("bench_task_life", "BM_thread_create_join")
    for where in ("thread", "task"):
        life = f.ns("bench_task_life", f"BM_task_life_from_{where}")
        ratio(f"task life from a {where} / jump_fcontext round trip", life, life_fcontext,
              at_most=15)
        ratio(f"thread create+join / task life from a {where}", thread, life, at_least=200)

    blocking = f.ns("bench_blocking", "BM_run_blocking_round_trip")
    floor = [f.ns("bench_blocking", n) for n in ("BM_thread_create_join", "BM_eventfd_ping_pong")]
    ratio("run_blocking / (thread create+join + eventfd ping-pong)", blocking,
          None if None in floor else sum(floor), at_most=1.2)

    ratio("cross-thread post ping-pong / eventfd ping-pong",
          f.ns("bench_post", "BM_cross_thread_post_ping_pong"),
          f.ns("bench_post", "BM_eventfd_ping_pong"), at_most=1.2)

    def limit(label, value, at_most, unit):
        rows.append((label, "-" if value is None else unit(value), "-", "-", f"<= {unit(at_most)}",
                     "-" if value is None else ("met" if value <= at_most else "MISSED")))

    resident = f.counter("bench_memory", "BM_parked_task_memory/iterations:1/repeats:1",
                         "resident_bytes_per_task")
    mappings = f.counter("bench_memory", "BM_parked_task_memory/iterations:1/repeats:1",
                         "mappings_per_task")
    limit("resident memory per parked task", resident, 8192, lambda b: f"{b / 1024:.3g} KiB")
    limit("memory mappings per parked task", mappings, 2, lambda m: f"{m:.3g}")

    ratio("task life, stall guard on / off", f.ns("bench_field", "BM_task_life_guard_on"),
          f.ns("bench_field", "BM_task_life_guard_off"), at_most=1.1)
    claimed = f.ns("bench_cancelled_chain", "BM_claimed_chain_ends/10000")
    for name, shape in (("joined_trees", "a tree of 10 in join"), ("sleeping_roots", "10 sleeping roots")):
        bound = f.counter("bench_field", f"BM_windows_destroyed_{name}", "per_task")
        ratio(f"1,000 windows destroyed, each with {shape} / 10,000 marked by one claim, per task",
              None if bound is None else bound * 1e9, None if claimed is None else claimed / 10001,
              at_most=1.5)
    dump = "BM_dump_parked_tasks/100000"
    limit("dump of 100,000 parked tasks", f.ns("bench_field", dump), 50e6, time_text)
    limit("allocations of that dump", f.counter("bench_field", dump, "allocations"), 0,
          lambda n: f"{n:g}")
    # 120 s of virtual time in at most 2 s of real time.
    speed_up = f.counter("bench_virtual_time", "BM_many_sleepers_child/iterations:1/manual_time",
                         "virtual_ms_per_real_ms")
    rows.append(("the kit's 1,000 sleepers: virtual ms per real ms",
                 "-" if speed_up is None else f"{speed_up:.3g}", "-", "-", ">= 60",
                 "-" if speed_up is None else ("met" if speed_up >= 60 else "MISSED")))

    headers = ("figure", "ours", "baseline", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    print(f"Machine: {machine()}; run on {datetime.date.today().isoformat()}")
    pinned = "unpinned" if cpu in (None, "none") else f"pinned to CPU {cpu}"
    print(f"Medians of the repetitions, {pinned}; each ratio pairs figures of one process.\n")
    print(line(headers))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))

    print("\nA chain (a root and N children that all join), per task:")
    for n in (1, 8, 64):
        chain = f.ns("bench_chain", f"BM_task_chain/{n}")
        print(f"  N = {n:>2}: {time_text(None if chain is None else chain / (n + 1))}")

    print("\nOver registries of 10, 100 and 1,000 parked records:")
    for name, label in (("BM_scheduling_pass", "scheduling pass"), ("BM_preempt", "preempt")):
        points = [(n, f.ns("bench_scheduling", f"{name}/{n}")) for n in (10, 100, 1000)]
        if any(y is None for _, y in points):
            continue
        slope, intercept, r2 = linear_fit(points)
        steps = ", ".join(f"{(y1 - y0) / (x1 - x0):.3g} ns" for (x0, y0), (x1, y1)
                          in zip(points, points[1:]))
        print(f"  {label}: {', '.join(time_text(y) for _, y in points)}; slope "
              f"{slope:.3g} ns per record (fit R^2 {r2:.4f}; step by step {steps}), "
              f"fixed cost {time_text(max(intercept, 0.0))}")

    print("\nAppending a log line to a log of 0, 10,000 and 100,000 lines:")
    model = [f.ns("bench_log", f"BM_append_log/{n}") for n in (0, 10000, 100000)]
    print(f"  in the window model alone: {', '.join(time_text(t) for t in model)}")
    # The shown rows exist only where the benchmarks had a display.
    if f.groups.get("bench_log", {}).get("BM_append_log_shown/0"):
        shown = [f.ns("bench_log", f"BM_append_log_shown/{n}") for n in (0, 10000, 100000)]
        print(f"  shown on the GTK screen: {', '.join(time_text(t) for t in shown)}")
    else:
        print("  shown on the GTK screen: not run (no display)")

    print("\nThe observer's price, with none installed / with one that does nothing:")
    print(f"  a call site: {time_text(f.ns('bench_observer', 'BM_call_site_unobserved'))} "
          f"(the same code without it: {time_text(f.ns('bench_observer', 'BM_no_call_site'))})")
    for name, label in (("claim", "a claim"), ("task_life", "a task's life")):
        print(f"  {label}: {time_text(f.ns('bench_observer', f'BM_{name}_unobserved'))} / "
              f"{time_text(f.ns('bench_observer', f'BM_{name}_observed'))}")

    growth_table(f)
    sleep_table(f)
    waits_table(f)
    cancelled_chain_table(f)

    if figures.missing:
        print("\nMissing figures: " + "; ".join(sorted(set(figures.missing))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
