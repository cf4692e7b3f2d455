/*
 * Checks that a table answers only to live handles it gave out itself, and not to released,
 * foreign or made-up ones.
 */
#include "handle_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tideloom::platform::handle_table;
using tideloom::platform::handle_tag;

TEST(handle_table, a_released_handle_stays_stale_after_its_slot_is_reused) {
  handle_table<std::string> table(handle_tag::window);
  const auto first = table.insert("first");
  ASSERT_TRUE(table.erase(first));
  // The first entry's slot is free for reuse by now. The new handle must still differ, or a holder
  // of the old one would reach "second".
  const auto second = table.insert("second");
  EXPECT_NE(first, second);
  EXPECT_EQ(table.find(first), nullptr);
  EXPECT_FALSE(table.erase(first));
  ASSERT_NE(table.find(second), nullptr);
  EXPECT_EQ(*table.find(second), "second");
  EXPECT_EQ(table.size(), 1u);
}

TEST(handle_table, refuses_handles_it_never_gave_out) {
  handle_table<int> windows(handle_tag::window);
  handle_table<int> threads(handle_tag::thread);
  const auto window = windows.insert(1);
  // Both tables have the same history of one insertion, so equal handles would be likely if the
  // tag played no part.
  const auto thread = threads.insert(2);
  EXPECT_NE(window, 0u);
  EXPECT_NE(window, thread);
  for (const std::uintptr_t foreign : {std::uintptr_t{0}, std::uintptr_t{1}, thread, window + 1,
                                       ~std::uintptr_t{0}}) {
    EXPECT_EQ(windows.find(foreign), nullptr) << std::hex << foreign;
  }
  EXPECT_EQ(threads.find(window), nullptr);
}

}  // namespace
