// How the layer's threads sleep and wake one another: each sleeps on a futex
// word of its own, and a wake-up decided under state_mutex() reaches it only
// once that mutex is released, so the woken thread never finds it still taken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tideloom::platform {

class wake_signal {
 public:
  // Read under the lock that guards what the sleeper waits for, before releasing it.
  std::uint32_t current() const noexcept { return word_.load(std::memory_order_acquire); }
  // Sleeps while nothing was signalled since `seen` was read, at most `at_most`
  // when given; may return early, so callers look again.
  void wait(std::uint32_t seen, std::optional<std::chrono::milliseconds> at_most = std::nullopt);
  // Like wait(), but first watches the word for a few microseconds when another
  // CPU may run the signaller: for a hand-off expected at once, which a sleeping
  // CPU would answer only after it was woken itself.
  void wait_expecting_soon(std::uint32_t seen);
  // Wakes the sleeper once the calling thread releases state_mutex(), which it
  // must hold. The word may be gone by then; a futex wake-up of a stale address
  // at worst wakes somebody early, and every sleeper here looks again.
  void signal_on_unlock();

 private:
  // Whether the sleeper is (about to be) in the kernel, so that a signaller
  // saves the system call while it still runs or watches the word.
  bool sleeper_in_kernel() const noexcept;
  std::atomic<std::uint32_t> word_{0};
  std::atomic<bool> in_kernel_{false};
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "a futex word must be a plain 32-bit integer");

// The mutex of state_mutex(): its unlock delivers the wake-ups signalled under it.
class state_lock {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock();

 private:
  std::mutex mutex_;
};

}  // namespace tideloom::platform
