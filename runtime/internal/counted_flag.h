// The type of task_t::in_thread: an atomic flag that also keeps, process-wide, how
// many flags of its type are set, so that "does any blocking work run?" is one load.
#pragma once

#include <atomic>
#include <cstddef>

namespace tideloom {

class counted_flag {
 public:
  counted_flag() = default;
  counted_flag(const counted_flag&) = delete;
  counted_flag& operator=(const counted_flag&) = delete;

  counted_flag& operator=(bool value) noexcept {
    store(value);
    return *this;
  }
  // A clear published with release ordering is seen by any_set() with acquire.
  void store(bool value, std::memory_order order = std::memory_order_seq_cst) noexcept {
    if (flag_.exchange(value, order) == value) return;
    if (value) {
      set_count_.fetch_add(1, std::memory_order_relaxed);
    } else {
      set_count_.fetch_sub(1, std::memory_order_release);
    }
  }
  bool load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
    return flag_.load(order);
  }
  operator bool() const noexcept { return load(); }

  // Whether any flag of this type is set; what was written before a clear that
  // made it false is visible to the caller.
  static bool any_set() noexcept { return set_count_.load(std::memory_order_acquire) != 0; }

 private:
  std::atomic<bool> flag_{false};
  static inline std::atomic<std::size_t> set_count_{0};
};

}  // namespace tideloom
