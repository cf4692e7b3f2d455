// How the layer's threads sleep and wake one another: each sleeps on a futex
// word of its own, and a wake-up decided under state_mutex() reaches it only
// once that mutex is released, so the woken thread never finds it still taken.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tideloom::platform {

class wake_signal {
 public:
  // Read under the lock that guards what the sleeper waits for, before releasing it.
  std::uint32_t current() const noexcept { return word_.load(std::memory_order_acquire); }
  // Sleeps while nothing was signalled since `seen` was read, at most `at_most`
  // when given; may return early, so callers look again.
  void wait(std::uint32_t seen, std::optional<std::chrono::nanoseconds> at_most = std::nullopt);
  // Wakes the sleeper once the calling thread releases state_mutex() (or another
  // state_lock), which it must hold. The word may be gone by then; a futex wake-up of a stale address
  // at worst wakes somebody early, and every sleeper here looks again.
  void signal_on_unlock();

 private:
  // Whether the sleeper is (about to be) in the kernel, so that a signaller
  // saves the system call while it still runs.
  bool sleeper_in_kernel() const noexcept;
  std::atomic<std::uint32_t> word_{0};
  std::atomic<bool> in_kernel_{false};
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "a futex word must be a plain 32-bit integer");

// What the calling thread signalled under state_mutex(), for the unlock to wake;
// a handful at most, so when full the next one wakes at once rather than allocate.
struct pending_wakes {
  std::array<std::uint32_t*, 8> words{};
  std::size_t count = 0;
};
extern constinit thread_local pending_wakes wakes_to_deliver;

// The mutex of state_mutex(): its unlock delivers the wake-ups signalled under it.
// A futex word of its own, so that an uncontended lock and unlock are one atomic
// instruction each; contenders sleep in the kernel, as with a plain mutex.
class state_lock {
 public:
  void lock() noexcept {
    if (!try_lock()) lock_contended();
  }
  bool try_lock() noexcept {
    std::uint32_t expected = unlocked;
    return word_.compare_exchange_strong(expected, locked, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (word_.exchange(unlocked, std::memory_order_release) == locked_with_sleepers) {
      wake_contender();
    }
    if (wakes_to_deliver.count != 0) deliver_pending_wakes();
  }

 private:
  static constexpr std::uint32_t unlocked = 0;
  static constexpr std::uint32_t locked = 1;
  // Held, and a contender may sleep on the word: the unlock must wake one.
  static constexpr std::uint32_t locked_with_sleepers = 2;

  void lock_contended() noexcept;
  void wake_contender() noexcept;
  static void deliver_pending_wakes() noexcept;
  std::atomic<std::uint32_t> word_{unlocked};
};

}  // namespace tideloom::platform
