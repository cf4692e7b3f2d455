// Test-only controls of our layer: a virtual clock and injected failures. They
// exist only in the layer's testing build and never in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "win32_layer.h"

namespace tideloom::test_kit {

// Switches the process to virtual time, starting at 0 ms. Must be called before
// any thread sleeps. From then on what a thread started by _beginthreadex posts to
// another thread reaches it when the poster settles (sleeps, waits in GetMessageW
// or ends), all at once: the receiver takes no message meanwhile.
void use_test_clock();
std::uint64_t now_ms();
// The earliest time at which a sleep ends or an armed timer falls due, if any.
std::optional<std::uint64_t> next_deadline();
// Blocks until every thread that owns a message queue waits in GetMessageW with an
// empty queue and no due timer (or sleeps on the virtual clock) and every live background thread
// sleeps on the virtual clock. A queue is owned from a thread's first window,
// GetMessageW or PostQuitMessage until the thread exits. Until some thread has
// owned a queue, this waits for one to appear, so a driver may start its UI
// thread and advance at once. The calling thread itself is never waited for. A
// thread waiting on a waitable timer that has fallen due is woken on the way, the
// time staying as it is.
void wait_until_quiescent();
// Moves virtual time to `ms`, stopping at each time a sleep ends or a timer falls
// due and letting the process settle after each wake-up. Of one millisecond, the
// sleeps that end then wake first, one at a time in the order they began (sleeps
// begun in one virtual moment in the order their threads were started, whichever
// reached Sleep first), then the timers due then fire, before the call returns
// for whatever its caller does at `ms`. Throws std::invalid_argument when `ms`
// lies in the past, std::logic_error without use_test_clock().
void advance_to(std::uint64_t ms);

// Queues a mouse or key event for `window` in its thread's input queue, stamped
// with the current tick, as the system does for the user's input: GetMessageW hands
// it out after the posted messages. Safe from any thread; false for a stale window.
bool queue_input(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The next `count` calls of each operation fail as the platform would report it.
void fail_next_fiber_creations(int count);
void fail_next_thread_starts(int count);
void fail_next_posts(int count);
void fail_next_thread_conversions(int count);
void fail_next_window_creations(int count);
void fail_next_subclassings(int count);

// Live objects of the layer, for leak checks.
std::size_t live_fibers();
std::size_t live_windows();
std::size_t open_thread_handles();
std::size_t live_background_threads();

}  // namespace tideloom::test_kit
