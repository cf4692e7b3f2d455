// What fiber_switch.cpp defines: fiber switches that carry the exception state.
#pragma once

#include <tideloom/platform.h>

namespace tideloom {

// Switches to `target`, carrying the C++ runtime's exception state with the
// fiber that leaves. Must be called on the UI thread, on a fiber.
void switch_to_fiber(LPVOID target) noexcept;
// Gives a task fiber that starts an empty exception state. Must be called first on it.
void start_fiber_exception_state() noexcept;

}  // namespace tideloom
