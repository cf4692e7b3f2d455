// Small-integer handles with a generation count, so that a handle whose object
// is gone is recognised as stale instead of reaching a reused slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <type_traits>
#include <utility>

namespace tideloom::platform {

static_assert(sizeof(std::uintptr_t) == 8, "handles pack 64 bits");

// Which table a handle belongs to; kept in one place so no two tables share a tag.
enum class handle_tag : std::uint8_t {
  window = 0x57,
  thread = 0x54,
  resource = 0x52,
  waitable_timer = 0x49,
};

// A handle packs, from the top: an 8-bit tag naming the table, a 24-bit
// generation and a 32-bit slot number plus one, so no handle is ever zero and
// handles of different tables never collide. Not synchronised: the owner of a
// table guards it with its own mutex.
template <typename T>
class handle_table {
  static_assert(std::is_nothrow_move_constructible_v<T>, "insert must not fail halfway");

 public:
  explicit handle_table(handle_tag tag) : tag_(static_cast<std::uint8_t>(tag)) {}

  // Stores `value` and returns its new handle. May throw std::bad_alloc, and then
  // changes nothing.
  std::uintptr_t insert(T value) {
    std::uint32_t index;
    if (free_head_ == no_slot) {
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      index = free_head_;
      free_head_ = slots_[index].next_free;
    }
    slot& s = slots_[index];
    s.value.emplace(std::move(value));
    ++live_;
    return pack(index, s.generation);
  }

  // The object behind `handle`, or null when the handle is unknown or stale.
  // The pointer stays valid until that handle is erased.
  T* find(std::uintptr_t handle) {
    slot* s = lookup(handle);
    return s ? &*s->value : nullptr;
  }

  // Releases the handle; false when it is unknown or stale. Never allocates, so
  // a release cannot fail halfway.
  bool erase(std::uintptr_t handle) noexcept {
    slot* s = lookup(handle);
    if (!s) return false;
    s->value.reset();
    s->generation = (s->generation + 1) & generation_mask;
    if (s->generation == 0) s->generation = 1;
    --live_;
    const auto index = static_cast<std::uint32_t>(handle & slot_mask) - 1;
    s->next_free = free_head_;
    free_head_ = index;
    return true;
  }

  std::size_t size() const noexcept { return live_; }

  // Calls `visit(handle, object)` for each live object, in slot order.
  template <typename Visit>
  void for_each(Visit visit) {
    for (std::uint32_t index = 0; index < slots_.size(); ++index) {
      slot& s = slots_[index];
      if (s.value) visit(pack(index, s.generation), *s.value);
    }
  }

 private:
  static constexpr std::uintptr_t slot_mask = 0xFFFF'FFFFu;
  static constexpr std::uint32_t generation_mask = 0xFF'FFFFu;

  static constexpr std::uint32_t no_slot = 0xFFFF'FFFFu;

  struct slot {
    std::uint32_t generation = 1;
    std::uint32_t next_free = no_slot;
    std::optional<T> value;
  };

  std::uintptr_t pack(std::uint32_t index, std::uint32_t generation) const noexcept {
    return (static_cast<std::uintptr_t>(tag_) << 56) |
           (static_cast<std::uintptr_t>(generation) << 32) | (std::uintptr_t{index} + 1);
  }

  slot* lookup(std::uintptr_t handle) noexcept {
    if ((handle >> 56) != tag_) return nullptr;
    const std::uintptr_t number = handle & slot_mask;
    if (number == 0 || number > slots_.size()) return nullptr;
    slot& s = slots_[static_cast<std::size_t>(number - 1)];
    const auto generation = static_cast<std::uint32_t>((handle >> 32) & generation_mask);
    if (!s.value || s.generation != generation) return nullptr;
    return &s;
  }

  // A deque keeps the objects in place while the table grows.
  std::deque<slot> slots_;
  // Freed slots, linked through next_free, reused most recent first.
  std::uint32_t free_head_ = no_slot;
  std::size_t live_ = 0;
  std::uint8_t tag_;
};

}  // namespace tideloom::platform
