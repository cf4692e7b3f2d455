// The index's set of positions against a plain std::set, at the edges of its
// words (64 positions) and of its first summary level (4,096), up to the last
// position it has room for.
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/lowest_set.h"

using tideloom::lowest_set;

namespace {

// Room for three levels: 4,097 words below, 65 summary words, then one.
constexpr std::size_t room = 64 * 64 * 64 + 64;
constexpr std::size_t last = room - 1;

const std::vector<std::size_t> edges{0, 1, 62, 63, 64, 65, 127, 128, 4095, 4096, 4097, 8191, 8192,
                                     64 * 64 * 64 - 1, 64 * 64 * 64, last - 1, last};

struct set_case {
  std::string name;
  std::vector<std::size_t> inserted;
  std::vector<std::size_t> erased;
};

void expect_same(const lowest_set& set, const std::set<std::size_t>& plain) {
  for (std::size_t edge : edges) {
    for (std::size_t from : {edge, edge + 1}) {
      const auto found = plain.lower_bound(from);
      const std::size_t wanted = found == plain.end() ? lowest_set::none : *found;
      EXPECT_EQ(set.lowest_from(from), wanted) << "from " << from;
    }
  }
}

TEST(lowest_set_table, finds_the_lowest_member_from_each_edge_as_a_plain_set_does) {
  const std::vector<set_case> cases{
      {"empty", {}, {}},
      {"the first position", {0}, {}},
      {"the last of a word", {63}, {}},
      {"the first of the second word", {64}, {}},
      {"the last of the first summary word", {4095}, {}},
      {"the first of the second summary word", {4096}, {}},
      {"the last position", {last}, {}},
      {"every edge", edges, {}},
      {"every edge, then the low ones erased", edges, {0, 1, 62, 63, 64, 65, 127, 128}},
      {"a word emptied is passed over", {63, 64, 4096}, {63, 64}},
      {"a summary word emptied", {4095, 4096, last}, {4095, 4096}},
      {"all erased", edges, edges},
      {"erasing what is absent changes nothing", {64, 4096}, {63, 65, 4095, 4097}},
  };
  for (const set_case& c : cases) {
    SCOPED_TRACE(c.name);
    lowest_set set;
    EXPECT_EQ(set.lowest_from(0), lowest_set::none) << "before any room";
    set.reserve(room);
    std::set<std::size_t> plain;
    for (std::size_t p : c.inserted) {
      set.insert(p);
      plain.insert(p);
    }
    for (std::size_t p : c.erased) {
      set.erase(p);
      plain.erase(p);
    }
    expect_same(set, plain);
  }
}

// Searches pass over (and clear) summary bits left by erases, and a search's
// bounds must follow later inserts: a mixed run of changes and searches, near the
// edges of words and summary words, against a plain set.
TEST(lowest_set_table, agrees_with_a_plain_set_through_mixed_changes_and_searches) {
  lowest_set set;
  set.reserve(room);
  std::set<std::size_t> plain;
  std::mt19937 random{7};
  const auto near_an_edge = [&] {
    const std::size_t edge = edges[random() % edges.size()];
    const std::size_t near = edge + random() % 3;
    return near < room ? near : last;
  };
  for (int step = 0; step < 20000; ++step) {
    const std::size_t p = near_an_edge();
    switch (random() % 4) {
      case 0:
        set.insert(p);
        plain.insert(p);
        break;
      case 1:
        set.erase(p);
        plain.erase(p);
        break;
      case 2: {
        const auto found = plain.lower_bound(p);
        ASSERT_EQ(set.lowest_from(p), found == plain.end() ? lowest_set::none : *found)
            << "from " << p << " at step " << step;
        break;
      }
      default: {
        const std::size_t wanted = plain.empty() ? lowest_set::none : *plain.begin();
        ASSERT_EQ(set.take_lowest(), wanted) << "at step " << step;
        if (!plain.empty()) plain.erase(plain.begin());
      }
    }
  }
  expect_same(set, plain);
}

TEST(lowest_set_table, keeps_its_members_as_it_grows_a_level_at_a_time) {
  lowest_set set;
  std::set<std::size_t> plain;
  for (const std::size_t size : {std::size_t{1}, std::size_t{64}, std::size_t{65},
                                 std::size_t{4096}, std::size_t{4097}, room}) {
    SCOPED_TRACE("room for " + std::to_string(size));
    set.reserve(size);
    set.insert(size - 1);
    plain.insert(size - 1);
    expect_same(set, plain);
  }
}

}  // namespace
