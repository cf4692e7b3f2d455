// A screen that opens the display only when the program first shows a window,
// so that a program which never shows one runs without a display.
#pragma once

#include <functional>
#include <memory>

#include "screen.h"

namespace tideloom::platform {

// `open` makes the real screen on the UI thread at the first window_shown and may
// throw, which then leaves ShowWindow. Until then, waits and wakes are the
// screen's own. Never destroyed while a thread may still wake it.
std::unique_ptr<screen> make_screen_on_demand(std::function<std::unique_ptr<screen>()> open);

}  // namespace tideloom::platform
