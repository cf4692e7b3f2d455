// The test thread plays the UI thread: it runs the message loop by hand, as the
// program's main loop would, so tests need no screen and no clock.
#pragma once

#include <functional>

#include "internal/operations.h"

namespace tideloom::test_support {

// Dispatches messages until `done` holds; blocks while nothing is queued. A template,
// so that a benchmark's loop pays no call through std::function.
template <class Done>
void pump_until(Done done) {
  MSG message{};
  while (!done() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Dispatches messages until the loop ends; returns the quit's exit code.
WPARAM pump_until_quit();

// Dispatches every message queued before the call, and whatever they post in turn
// ahead of a marker posted to the scheduler window; returns without waiting for more.
void dispatch_queued();

// Dispatches what is queued, round after round, until `done` holds or the rounds
// run out; unlike pump_until it never waits for a message that nobody posts.
bool dispatch_queued_until(const std::function<bool()>& done, int rounds = 64);

// A hidden window of this thread whose messages `procedure` handles, registering
// its class `class_name` on first use; for a test's own messages and clicks.
HWND make_message_window(WNDPROC procedure, const wchar_t* class_name);

}  // namespace tideloom::test_support
