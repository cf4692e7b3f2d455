// Each face's own way of hearing an interrupt, for close_on_interrupt.cpp.
#pragma once

#include <tideloom/platform.h>

namespace tideloom::traced {

// Posted to the relay window for each interrupt; its procedure, on the UI
// thread, passes it on to the main window as WM_CLOSE.
inline constexpr UINT WM_INTERRUPTED = WM_APP + 0x100;

// Makes each interrupt post WM_INTERRUPTED to `relay` from an ordinary thread,
// never from inside a signal handler. Throws std::system_error when it cannot.
void watch_interrupts(HWND relay);

}  // namespace tideloom::traced
