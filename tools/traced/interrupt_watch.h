// Each face's own way of hearing an interrupt, for close_on_interrupt.cpp.
#pragma once

#include <tideloom/platform.h>

namespace tideloom::traced {

// Posted to the relay window for each interrupt; its procedure, on the UI
// thread, passes it on to the main window as WM_CLOSE.
inline constexpr UINT WM_INTERRUPTED = WM_APP + 0x100;

// Posted to the relay window for each request of a dump of the tasks.
inline constexpr UINT WM_DUMP_REQUESTED = WM_APP + 0x101;

// Makes each interrupt post WM_INTERRUPTED to `relay` from an ordinary thread,
// never from inside a signal handler. Throws std::system_error when it cannot.
void watch_interrupts(HWND relay);
// Makes each request of a dump post WM_DUMP_REQUESTED to `relay`, as above: on
// Linux SIGUSR1; on Windows, where a program with a window has no signal to
// hear, the named event "Local\tideloom-traced-dump-<pid>" set by anyone.
void watch_dump_requests(HWND relay);

}  // namespace tideloom::traced
