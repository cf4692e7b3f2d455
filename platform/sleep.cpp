/*
 * Sleeps in virtual or real time, chosen anew at each call.
 */
#include <chrono>
#include <thread>

#include "test_clock.h"
#include "win32_layer.h"

void Sleep(DWORD milliseconds) {
#if TIDELOOM_TEST_HOOKS
  if (tideloom::platform::test_clock_in_use()) {
    tideloom::platform::sleep_on_test_clock(milliseconds);
    // Without this, real time would pass too.
    return;
  }
#endif
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
