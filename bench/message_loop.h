// The benchmark thread plays the UI thread: it runs the message loop by hand.
#pragma once

#include "runtime.h"

namespace bench {

// Dispatches the thread's messages until `done` holds; blocks while none is queued.
template <class Done>
void pump_until(Done done) {
  MSG message{};
  while (!done() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace bench
