// The screen of the program on Linux: our windows drawn by a desktop toolkit.
#pragma once

#include <memory>

#include "screen.h"

namespace tideloom::platform {

// Connects to the graphical display and returns a screen for the calling thread,
// which must then own every window; throws std::runtime_error when no display opens.
std::unique_ptr<screen> make_gtk_screen();

}  // namespace tideloom::platform
