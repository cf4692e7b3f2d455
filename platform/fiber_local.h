// Per-thread state of the window model that must follow the running fiber.
#pragma once

namespace tideloom::platform {

struct dispatch_frame;

// The innermost subclass procedure running on the current fiber (or plain
// thread). SwitchToFiber saves and restores it, so each fiber keeps its own
// chain of frames even when fibers switch inside window procedures.
extern constinit thread_local dispatch_frame* innermost_dispatch;

}  // namespace tideloom::platform
