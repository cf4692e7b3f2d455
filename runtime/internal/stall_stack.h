// The UI thread's stack, taken by the stall guard's watchdog while the thread stalls.
#pragma once

#include <cstddef>

namespace tideloom {

struct stack_frames {
  void* const* addresses = nullptr;
  std::size_t count = 0;
};

// Makes ready to take the calling thread's stack later. Must be called on the UI
// thread before the watchdog starts.
void prepare_stack_taking();
// The UI thread's return addresses now, innermost first; none where the face takes
// none or the thread did not answer in time. Valid until the next call. Watchdog only.
stack_frames take_ui_thread_stack() noexcept;

}  // namespace tideloom
