// Under the test clock a thread whose procedure has returned parks for the next
// _beginthreadex instead of exiting (threads.cpp), but only when it can start
// that one as a fresh thread would; what the other parts of the layer tell it.
#pragma once

#include <cstddef>

namespace tideloom::platform {

// Whether the calling thread holds a critical section.
bool holds_critical_section() noexcept;

#if TIDELOOM_TEST_HOOKS
// The threads parked for a next start now.
std::size_t parked_threads();
#endif

}  // namespace tideloom::platform
