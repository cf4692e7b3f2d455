// Blocking work that waits for its stop without std::stop_callback: under MinGW
// (GCC 12's libstdc++) a stop_callback destroyed on its thread while, or just
// after, the requesting thread runs it can wait for good, as the wakeup that
// ends its destruction is lost; condition_variable_any's waits on a token
// register one. So the token is looked at each millisecond instead.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

#include "bounded_wait.h"

namespace tideloom::test_support {

// Returns once `stop` is requested, or after `bound` has passed without it, so
// that a stop that never comes fails the test instead of hanging it; true when
// the stop came. Safe on any thread.
inline bool wait_for_stop(const std::stop_token& stop,
                          std::chrono::steady_clock::duration bound = generous_bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!stop.stop_requested()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tideloom::test_support
