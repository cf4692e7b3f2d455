/*
 * Puts threads to sleep on futex words and wakes them. A signaller bumps the sleeper's word while
 * holding a state_lock and, if the sleeper may be in the kernel, queues the word's address in a
 * thread-local list. The unlock frees the lock first, then wakes each queued word.
 */
#include "wake_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace tideloom::platform {

constinit thread_local pending_wakes wakes_to_deliver;

namespace {

void wake_one(std::uint32_t* word) noexcept {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

std::uint32_t* address_of(std::atomic<std::uint32_t>& word) noexcept {
  return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

void wake_signal::wait(std::uint32_t seen, std::optional<std::chrono::nanoseconds> at_most) {
  timespec timeout{};
  if (at_most) {
    // Splits the relative timeout: 1,500,000,000 ns gives 1 s and 500,000,000 ns.
    timeout.tv_sec = static_cast<time_t>(at_most->count() / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(at_most->count() % 1'000'000'000);
  }
  // Paired with the signaller's bump and look at in_kernel_: one of the two sees the other.
  in_kernel_.store(true, std::memory_order_seq_cst);
  if (word_.load(std::memory_order_seq_cst) == seen) {
    // The kernel compares the word with `seen` again, so a bump since the load returns at once
    // instead of being lost.
    syscall(SYS_futex, address_of(word_), FUTEX_WAIT_PRIVATE, seen,
            at_most ? &timeout : nullptr, nullptr, 0);
  }
  in_kernel_.store(false, std::memory_order_relaxed);
}

bool wake_signal::sleeper_in_kernel() const noexcept {
  return in_kernel_.load(std::memory_order_seq_cst);
}

void wake_signal::signal_on_unlock() {
  word_.fetch_add(1, std::memory_order_seq_cst);
  if (!sleeper_in_kernel()) return;
  if (wakes_to_deliver.count == wakes_to_deliver.words.size()) {
    // List full: this sleeper wakes while the lock is still held and may have to contend for it.
    wake_one(address_of(word_));
    return;
  }
  wakes_to_deliver.words[wakes_to_deliver.count++] = address_of(word_);
}

void state_lock::lock_contended() noexcept {
  // Whoever takes the word from here on marks it, as other contenders may be asleep.
  while (word_.exchange(locked_with_sleepers, std::memory_order_acquire) != unlocked) {
    // Returns at once if an unlock has already changed the word; the loop then retries.
    syscall(SYS_futex, address_of(word_), FUTEX_WAIT_PRIVATE, locked_with_sleepers, nullptr,
            nullptr, 0);
  }
}

void state_lock::wake_contender() noexcept { wake_one(address_of(word_)); }

void state_lock::deliver_pending_wakes() noexcept {
  const std::size_t count = wakes_to_deliver.count;
  wakes_to_deliver.count = 0;
  for (std::size_t i = 0; i < count; ++i) wake_one(wakes_to_deliver.words[i]);
}

}  // namespace tideloom::platform
