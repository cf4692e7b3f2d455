// The built-in control classes: "STATIC", "BUTTON" and "EDIT".
#pragma once

#include <vector>

#include "window_classes.h"

namespace tideloom::platform {

// Registered with the class table when it is first used.
std::vector<window_class> builtin_control_classes();

}  // namespace tideloom::platform
