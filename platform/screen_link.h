// The screen the window model reports to, if one is installed.
#pragma once

#include "screen.h"

namespace tideloom::platform {

// Null when no screen is installed (headless, as in tests).
screen* active_screen() noexcept;

}  // namespace tideloom::platform
