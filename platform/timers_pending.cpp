// Stand-ins that keep the runtime linking until the layer's timers are in: no
// timer can be armed, and the clock is the real or the virtual one.
#include <chrono>

#include "testing.h"
#include "test_clock.h"
#include "win32_layer.h"

ULONGLONG GetTickCount64() {
#if TIDELOOM_TEST_HOOKS
  if (tideloom::platform::test_clock_in_use()) return tideloom::testing::now_ms();
#endif
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

UINT_PTR SetTimer(HWND, UINT_PTR, UINT, TIMERPROC) { return 0; }
BOOL KillTimer(HWND, UINT_PTR) { return FALSE; }
