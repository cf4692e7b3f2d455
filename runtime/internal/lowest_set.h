// A set of record positions that finds its lowest member at or after a bound in a
// few word operations whatever its size: a bit per position, and above every level
// a bit per non-empty word of the level below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tideloom {

class lowest_set {
 public:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  // Makes room for positions below `size`; may throw std::bad_alloc, changing nothing.
  void reserve(std::size_t size);
  // `position` must lie below a size reserved before.
  void insert(std::size_t position) noexcept;
  void erase(std::size_t position) noexcept;
  // The lowest member at or after `from`, or none.
  std::size_t lowest_from(std::size_t from) const noexcept;

 private:
  std::size_t lowest_from(std::size_t level, std::size_t from) const noexcept;

  std::vector<std::vector<std::uint64_t>> levels_;
  std::size_t capacity_ = 0;
};

}  // namespace tideloom
