// Stacks for fibers: reserved address space, committed page by page as the
// fiber touches it, with a guard page below so that an overflow faults at once.
#pragma once

#include <cstddef>
#include <optional>

namespace tideloom::platform {

struct fiber_stack {
  // The whole reservation; its lowest page is the guard.
  unsigned char* base = nullptr;
  std::size_t size = 0;

  unsigned char* bottom() const noexcept;
  unsigned char* top() const noexcept { return base + size; }
};

// At least `usable` bytes above a guard page; nothing when the system refuses.
std::optional<fiber_stack> reserve_stack(std::size_t usable) noexcept;
// Returns the reservation; nothing on it may run any more.
void release_stack(const fiber_stack& stack) noexcept;

}  // namespace tideloom::platform
