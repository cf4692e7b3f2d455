// A set of record positions that finds its lowest member at or after a bound in a
// few word operations whatever its size: a bit per position, and above every level
// a bit per non-empty word of the level below. The first summary level may keep a
// bit over a word that an erase emptied, until a search passes it, so that a
// member taken out and put back in the same word (a record freed and taken again,
// a chain's tail moving) does not climb the levels twice. Its common cases, a
// change or a find within one word of the lowest level, are inline.
#pragma once

#include <bit>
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
  void insert(std::size_t position) noexcept {
    if (position < floor_) floor_ = position;
    if (position >= ceiling_) ceiling_ = position + 1;
    std::uint64_t& word = bottom_[position / word_bits];
    const bool was_empty = word == 0;
    word |= bit(position);
    // The summary bit may still stand from the erase that emptied the word.
    if (was_empty && bottom_words_ > 1 &&
        !(first_summary_[position / word_bits / word_bits] & bit(position / word_bits))) {
      insert_above(position / word_bits);
    }
  }

  // The summary bit over a word this empties is left for a search to clear.
  void erase(std::size_t position) noexcept { bottom_[position / word_bits] &= ~bit(position); }

  // The lowest member at or after `from`, or none.
  std::size_t lowest_from(std::size_t from) const noexcept {
    const std::size_t start = from > floor_ ? from : floor_;
    if (start >= ceiling_) return none;
    const std::size_t word = start / word_bits;
    const std::uint64_t here = bottom_[word] & (~std::uint64_t{0} << (start % word_bits));
    if (!here) return lowest_beyond(from, start);
    const std::size_t found = word * word_bits + static_cast<std::size_t>(std::countr_zero(here));
    if (from <= floor_) floor_ = found;
    return found;
  }

  // Takes the lowest member out and returns it, or none when the set is empty.
  std::size_t take_lowest() noexcept {
    const std::size_t found = lowest_from(0);
    if (found == none) return none;
    erase(found);
    // Nothing lies below the member just taken, nor at it now.
    floor_ = found + 1;
    return found;
  }

 private:
  static constexpr std::size_t word_bits = 64;
  static std::uint64_t bit(std::size_t position) noexcept {
    return std::uint64_t{1} << (position % word_bits);
  }

  // Sets the summary bits above a word of the lowest level that was empty.
  void insert_above(std::size_t word) noexcept;
  // lowest_from past the word of `start`, the larger of `from` and the floor,
  // clearing the summary bits it finds over empty words.
  std::size_t lowest_beyond(std::size_t from, std::size_t start) const noexcept;
  std::size_t lowest_from(std::size_t level, std::size_t from) const noexcept;

  // Mutable for the summary bits that a search clears; the members stay as they are.
  mutable std::vector<std::vector<std::uint64_t>> levels_;
  // The lowest level's and the first summary level's words, kept beside the
  // levels for the inline paths.
  std::uint64_t* bottom_ = nullptr;
  std::uint64_t* first_summary_ = nullptr;
  std::size_t bottom_words_ = 0;
  std::size_t capacity_ = 0;
  // No member lies below it: a search from below starts here, most often at its
  // answer, instead of climbing the levels.
  mutable std::size_t floor_ = 0;
  // No member lies at or above it: a search from there finds none at once, as a
  // scheduling pass's search past its last complete tail does.
  mutable std::size_t ceiling_ = 0;
};

}  // namespace tideloom
