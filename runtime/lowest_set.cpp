#include "internal/lowest_set.h"

#include <algorithm>
#include <bit>

namespace tideloom {

namespace {

constexpr std::size_t word_bits = 64;

std::size_t words_for(std::size_t bits) { return (bits + word_bits - 1) / word_bits; }

}  // namespace

void lowest_set::reserve(std::size_t size) {
  if (size <= capacity_) return;
  const std::size_t capacity = std::max(size, capacity_ * 2);
  std::vector<std::vector<std::uint64_t>> grown;
  for (std::size_t bits = capacity;; bits = words_for(bits)) {
    grown.emplace_back(words_for(bits), 0);
    if (grown.back().size() <= 1) break;
  }
  for (std::size_t level = 0; level < levels_.size(); ++level) {
    std::copy(levels_[level].begin(), levels_[level].end(), grown[level].begin());
  }
  // A level that the old set did not have: its bits summarise the level below.
  for (std::size_t level = levels_.size(); level < grown.size(); ++level) {
    if (level == 0) continue;
    const auto& below = grown[level - 1];
    for (std::size_t word = 0; word < below.size(); ++word) {
      if (below[word]) grown[level][word / word_bits] |= std::uint64_t{1} << (word % word_bits);
    }
  }
  levels_.swap(grown);
  capacity_ = capacity;
}

void lowest_set::insert(std::size_t position) noexcept {
  for (auto& words : levels_) {
    std::uint64_t& word = words[position / word_bits];
    const bool was_empty = word == 0;
    word |= std::uint64_t{1} << (position % word_bits);
    if (!was_empty) return;
    position /= word_bits;
  }
}

void lowest_set::erase(std::size_t position) noexcept {
  for (auto& words : levels_) {
    std::uint64_t& word = words[position / word_bits];
    word &= ~(std::uint64_t{1} << (position % word_bits));
    if (word != 0) return;
    position /= word_bits;
  }
}

std::size_t lowest_set::lowest_from(std::size_t from) const noexcept {
  return levels_.empty() ? none : lowest_from(0, from);
}

std::size_t lowest_set::lowest_from(std::size_t level, std::size_t from) const noexcept {
  const auto& words = levels_[level];
  std::size_t word = from / word_bits;
  if (word >= words.size()) return none;
  const std::uint64_t here = words[word] & (~std::uint64_t{0} << (from % word_bits));
  if (here) return word * word_bits + static_cast<std::size_t>(std::countr_zero(here));
  if (level + 1 == levels_.size()) return none;
  word = lowest_from(level + 1, word + 1);
  if (word == none) return none;
  return word * word_bits + static_cast<std::size_t>(std::countr_zero(words[word]));
}

}  // namespace tideloom
