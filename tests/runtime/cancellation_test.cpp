/*
 * Checks two sides of cancellation: that cancel_t can be caught as a std::exception, and which
 * tasks a failing child or an outside claim marks, by whom and in what order. An observer numbers
 * tasks as they are spawned and turns each mark into a line of text. Each table case spawns its
 * tasks under a fresh observer, pumps until all have ended and compares the lines with the
 * expected list.
 */
#include <stdexcept>

#include "runtime_fixture.h"

using namespace runtime_test;

class cancellation_test : public runtime_fixture {};

TEST_F(cancellation_test, what_reads_unknown_exception_through_the_standard_base) {
  try {
    throw cancel_t{};
  } catch (const std::exception& caught) {
    EXPECT_STREQ(caught.what(), "Unknown exception");
  }
}

namespace {

// Writes each mark as "<marked> by <marker> (<cause>)", tasks named by spawn order.
class mark_listener final : public task_observer {
 public:
  std::vector<std::string> marks;
  void spawned(task_view task, task_view) noexcept override { names_.push_back(task); }
  void marked_cancelled(task_view task, task_view by, cancel_cause cause) noexcept override {
    // Indexed by the numeric value of cancel_cause, so the order must follow the enumerators: 0
    // reads "claim", 1 "chain", 2 "failed work".
    const char* const causes[] = {"claim", "chain", "failed work"};
    marks.push_back(name_of(task) + " by " + name_of(by) + " (" +
                    causes[static_cast<int>(cause)] + ")");
  }

 private:
  std::string name_of(task_view task) const {
    if (!task) return "nobody";
    // Searched from the newest spawn back, so when two entries compare equal the later one gives
    // the number.
    for (std::size_t i = names_.size(); i-- > 0;) {
      if (names_[i] == task) return i == 0 ? "root" : "child " + std::to_string(i);
    }
    return "a stranger";
  }
  std::vector<task_view> names_;
};

struct chain_end_case {
  const char* name;
  std::function<void()> run;
  std::vector<std::string> marks;
};

// A root and three children that all end cancelled: each member is marked once,
// in the order the chain is walked from the first marked, however the chain ends.
TEST_F(cancellation_test, a_chain_that_ends_cancelled_marks_each_member_once_in_chain_order) {
  const auto children_join_then = [](std::function<void()> last) {
    spawn_root(1, 0, [last] {
      // These two are still unfinished in their joins when `last` runs as child 3, so a throw
      // there finds both of them to mark.
      for (int i = 0; i < 2; ++i) task_options_t{}.spawn([] { join(); });
      task_options_t{}.spawn(last);
      join();
    });
  };
  const chain_end_case cases[] = {
      {"the last child throws",
       [&] { children_join_then([] { throw std::runtime_error("failed"); }); },
       {"child 2 by child 3 (chain)", "child 1 by child 3 (chain)", "root by child 3 (chain)"}},
      {"every child throws",
       [] {
         // Just the first throw leaves a mark: child 1 marks the root, and no later throw marks it
         // again.
         spawn_root(1, 0, [] {
           for (int i = 0; i < 3; ++i) {
             task_options_t{}.spawn([] { throw std::runtime_error("failed"); });
           }
         });
       },
       {"root by child 1 (chain)"}},
      {"a claim from outside marks the joined chain",
       [&] {
         children_join_then([] { join(); });
         // Called outside any task, so the marker is an empty view and reads "nobody". The walk
         // starts at the root here, whereas a throw in child 3 walks back from child 2 to the
         // root.
         preempt(1, 0);
       },
       {"root by nobody (claim)", "child 1 by nobody (claim)", "child 2 by nobody (claim)",
        "child 3 by nobody (claim)"}},
  };
  for (const chain_end_case& c : cases) {
    SCOPED_TRACE(c.name);
    mark_listener listener;
    installed_task_observer = &listener;
    c.run();
    pump_until_all_ended();
    // Uninstalled only when all tasks have ended, and before the listener it points to goes out of
    // scope.
    installed_task_observer = nullptr;
    EXPECT_EQ(listener.marks, c.marks);
  }
}

}  // namespace
