"""gdb command `tideloom-tasks`: every task in use, and the backtrace of each
parked task's own fiber.

Load it with `source tideloom_tasks.py` (or `gdb -x`), then run `tideloom-tasks`
against a live program or a core file; the program must carry debug info.
A parked fiber's registers are where its last switch saved them: the fiber's
record holds, at its start, the stack pointer that jump_fcontext left, at and
above which lie the saved registers (x86-64: mxcsr and the x87 control word,
r12, r13, r14, r15, rbx, rbp, then the return address). For one `bt` an
unwinder makes them the caller of the UI thread's innermost frame, whose line
is left out; no register is written, so a core file serves as well."""
import struct

import gdb
from gdb.unwinder import Unwinder, register_unwinder

# A static of a function, which only the linker's symbol names; its type comes
# from the debug info.
REGISTRY = "'tideloom::(anonymous namespace)::storage()::registry'"
REGISTRY_TYPE = "tideloom::(anonymous namespace)::registry_storage"
RUNNING = "tideloom::ui_running_record"
PARK_NAMES = {0: "join", 1: "blocking_work", 2: "spawn", 3: "sleep"}
# Offsets above the saved stack pointer of each register jump_fcontext restores.
SAVED = (("r12", 0x08), ("r13", 0x10), ("r14", 0x18), ("r15", 0x20), ("rbx", 0x28),
         ("rbp", 0x30), ("rip", 0x38))
SAVED_AREA = 0x40


def records():
    storage_type = gdb.lookup_type(REGISTRY_TYPE)
    address = int(gdb.parse_and_eval("&" + REGISTRY).cast(gdb.lookup_type("long")))
    vector = gdb.Value(address).cast(storage_type.pointer()).dereference()["records"]
    begin = vector["_M_impl"]["_M_start"]
    end = vector["_M_impl"]["_M_finish"]
    record_type = gdb.lookup_type("tideloom::detail::task_t").pointer()
    slot = begin.cast(record_type.pointer())
    for at in range(int(end - begin)):
        yield at, (slot + at).dereference()


def park_reason(record):
    return PARK_NAMES.get(int(record["parked_as"]), "?")


def state_of(record, running):
    if int(record) == running:
        return "running"
    if not bool(record["admitted"]):
        return "waiting for admission"
    return "parked: " + park_reason(record)


def saved_stack_pointer(record):
    pointer = gdb.lookup_type("unsigned long").pointer()
    return int(gdb.Value(int(record["fiber"])).cast(pointer).dereference())


class frame_id:
    """What gdb names a frame by: its stack and code addresses, as gdb.Value."""

    def __init__(self, sp, pc):
        self.sp = sp
        self.pc = pc


class FiberUnwinder(Unwinder):
    """While `saved` holds a fiber's registers, makes them the caller of the UI
    thread's innermost frame, so that the frames above it are the fiber's. It
    writes no register, which a core file would not allow."""

    def __init__(self):
        super().__init__("tideloom-fiber")
        self.saved = None

    def __call__(self, pending_frame):
        if self.saved is None or pending_frame.level() != 0:
            return None
        # Named as if it lay just below the fiber's frames, so that gdb sees a
        # stack that grows the usual way from it.
        sp = gdb.Value(self.saved["rsp"] - SAVED_AREA).cast(pending_frame.read_register("rsp").type)
        info = pending_frame.create_unwind_info(frame_id(sp, pending_frame.read_register("rip")))
        for name, value in self.saved.items():
            kind = pending_frame.read_register(name).type
            info.add_saved_register(name, gdb.Value(value).cast(kind))
        return info


fiber_unwinder = FiberUnwinder()
register_unwinder(None, fiber_unwinder, replace=True)


def fiber_backtrace(stack_pointer):
    """The frames of the fiber whose switch saved its registers at `stack_pointer`,
    from the switch out to the fiber's first frame."""
    inferior = gdb.selected_inferior()
    saved = {}
    for name, offset in SAVED:
        raw = inferior.read_memory(stack_pointer + offset, 8).tobytes()
        saved[name] = struct.unpack("<Q", raw)[0]
    saved["rsp"] = stack_pointer + SAVED_AREA
    fiber_unwinder.saved = saved
    gdb.invalidate_cached_frames()
    try:
        lines = gdb.execute("bt", to_string=True).splitlines()[1:]
    finally:
        fiber_unwinder.saved = None
        gdb.invalidate_cached_frames()
    # Past the fiber's entry lie only what make_fcontext left on a fresh stack.
    kept = []
    for line in lines:
        kept.append(line)
        if "make_fcontext" in line:
            break
    return "\n".join(kept) + "\n"


def ui_thread():
    """The process's first thread, which the first spawn makes the UI thread."""
    inferior = gdb.selected_inferior()
    threads = inferior.threads()
    return next((t for t in threads if t.ptid[1] == inferior.pid), min(threads, key=lambda t: t.num))


class TideloomTasks(gdb.Command):
    """List every tideloom task in use, with the backtrace of each parked task's fiber."""

    def __init__(self):
        super().__init__("tideloom-tasks", gdb.COMMAND_STACK)

    def invoke(self, argument, from_tty):
        running = int(gdb.parse_and_eval(RUNNING)["_M_b"]["_M_p"])
        ui_thread().switch()
        in_use = 0
        for at, record in records():
            if not bool(record["in_use"]):
                continue
            in_use += 1
            spawner = int(record["spawner"])
            state = state_of(record, running)
            print(f"task {at} ({int(record):#x}) tree={int(record['tree_id'])} "
                  f"groups={int(record['groups']):#x} priority={int(record['priority'])} "
                  f"spawner={spawner:#x} cancelled={bool(record['cancelled']['_M_base']['_M_i'])} "
                  f"state={state}")
            if state.startswith("parked"):
                print(fiber_backtrace(saved_stack_pointer(record)), end="")
            elif state == "waiting for admission":
                print("  not started: its spawn waits on the UI thread's own stack")
        print(f"tasks in use: {in_use}")


TideloomTasks()
