// The virtual clock of the testing build, as Sleep sees it.
#pragma once

#if TIDELOOM_TEST_HOOKS

#include "win32_layer.h"

namespace tideloom::platform {

bool test_clock_in_use() noexcept;
// Sleeps the calling thread until virtual time reaches now + `milliseconds`.
void sleep_on_test_clock(DWORD milliseconds);

}  // namespace tideloom::platform

#endif
