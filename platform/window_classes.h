// The registered window classes, the built-in controls among them.
#pragma once

#include <optional>
#include <string>

#include "win32_layer.h"

namespace tideloom::platform {

struct window_class {
  std::wstring name;
  WNDPROC procedure = nullptr;
  UINT style = 0;
  ATOM atom = 0;
};

// The class named `name` (compared without regard to ASCII case, or given as an atom).
std::optional<window_class> find_window_class(LPCWSTR name);

}  // namespace tideloom::platform
