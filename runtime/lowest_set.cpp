/*
 * Keeps a set of positions as bits, with summary levels above in which a bit stands for a word of
 * the level below that may hold something. Inserts carry a bit upward and searches climb the
 * summaries, then come down to the lowest member. Searches also drop stale summary bits and
 * tighten the floor and ceiling they keep for later ones.
 */
#include "internal/lowest_set.h"

#include <algorithm>

namespace tideloom {

namespace {

std::size_t words_for(std::size_t bits) { return (bits + 63) / 64; }

}  // namespace

void lowest_set::reserve(std::size_t size) {
  if (size <= capacity_) return;
  const std::size_t capacity = std::max(size, capacity_ * 2);
  std::vector<std::vector<std::uint64_t>> grown;
  // A capacity of 5000 gives levels of 79, 2 and 1 words; the single word ends the climb.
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
      if (below[word]) grown[level][word / word_bits] |= bit(word);
    }
  }
  // Everything that can throw is done by now, so a failed allocation leaves the set unchanged. The
  // cached pointers must follow the swap.
  levels_.swap(grown);
  bottom_ = levels_[0].data();
  first_summary_ = levels_.size() > 1 ? levels_[1].data() : nullptr;
  bottom_words_ = levels_[0].size();
  capacity_ = capacity;
}

// Takes a bottom word's index, not a member: for member 5000 that is 78, setting bit 14 of word 1,
// then bit 1 above.
void lowest_set::insert_above(std::size_t position) noexcept {
  for (std::size_t level = 1; level < levels_.size(); ++level) {
    std::uint64_t& word = levels_[level][position / word_bits];
    const bool was_empty = word == 0;
    word |= bit(position);
    // A word that already held a bit is already marked in the levels above.
    if (!was_empty) return;
    position /= word_bits;
  }
}

// Looks only in the words after the one holding `start`.
std::size_t lowest_set::lowest_beyond(std::size_t from, std::size_t start) const noexcept {
  std::size_t found = none;
  // A summary level exists whenever the lowest has more than one word.
  for (std::size_t next = start / word_bits + 1; next < bottom_words_;) {
    const std::size_t word = lowest_from(1, next);
    if (word == none) break;
    if (bottom_[word] != 0) {
      found = word * word_bits + static_cast<std::size_t>(std::countr_zero(bottom_[word]));
      break;
    }
    // A bit left over an emptied word: cleared here, and above it whatever empties.
    for (std::size_t level = 1, position = word; level < levels_.size(); ++level) {
      std::uint64_t& summary = levels_[level][position / word_bits];
      summary &= ~bit(position);
      if (summary != 0) break;
      position /= word_bits;
    }
    next = word + 1;
  }
  if (found != none) {
    if (from <= floor_) floor_ = found;
  } else if (from <= floor_) {
    // Nothing from the floor on, nor below it: empty until an insert.
    floor_ = capacity_;
    ceiling_ = 0;
  } else {
    ceiling_ = start;
  }
  return found;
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
  // This needs a non-zero word: for zero, countr_zero gives 64, a position in the next word.
  return word * word_bits + static_cast<std::size_t>(std::countr_zero(words[word]));
}

}  // namespace tideloom
