#include <stdexcept>

#include "internal/operations.h"
#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

struct task_shape {
  std::uint32_t groups;
  std::int32_t priority;
};

// Gives a parked root of an unlinked tree another shape, filed as a spawn of
// that shape would have filed it.
void reshape_parked_root(task_t& root, task_shape shape) {
  const bool was_admitted = root.admitted;
  admission_ended(root);
  leave_tree(root);
  root.groups = shape.groups;
  root.priority = shape.priority;
  enter_tree(root, nullptr);
  if (was_admitted) count_admitted(root);
}

// Root tasks parked at once, each a tree of its own; they end when the set goes.
class parked_roots {
 public:
  // All are spawned alike, so that admission lets each in, and then given their
  // shapes, which the runtime's index is told of.
  explicit parked_roots(std::initializer_list<task_shape> shapes) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      task_t* task = nullptr;
      spawn_root(1, 0, [&task] {
        task = current_task;
        park_bare();
      });
      tasks_.push_back(task);
    }
    auto shape = shapes.begin();
    for (task_t* task : tasks_) reshape_parked_root(*task, *shape++);
  }
  parked_roots(const parked_roots&) = delete;
  parked_roots& operator=(const parked_roots&) = delete;
  ~parked_roots() {
    for (task_t* task : tasks_) enter_task(task);
  }
  std::vector<bool> marks() const {
    std::vector<bool> marked;
    for (const task_t* task : tasks_) marked.push_back(task->cancelled);
    return marked;
  }

 private:
  std::vector<task_t*> tasks_;
};

}  // namespace

class preempt_test : public runtime_fixture {};
class join_test : public runtime_fixture {};
class cancel_test : public runtime_fixture {};

TEST_F(preempt_test, on_an_empty_registry_the_claim_stands) { EXPECT_TRUE(preempt(~0u, 0)); }

TEST_F(preempt_test, refuses_before_marking_and_otherwise_marks_lower_or_equal_priorities) {
  const struct {
    const char* name;
    std::initializer_list<task_shape> tasks;
    std::uint32_t mask;
    std::int32_t priority;
    bool stands;
    std::vector<bool> marked;
  } cases[] = {
      {"no shared group", {{1, 0}, {2, 5}}, 4, 0, true, {false, false}},
      {"a higher priority refuses, even after markable ones",
       {{1, 0}, {1, -1}, {3, 1}},
       1,
       0,
       false,
       {false, false, false}},
      {"equal and negative priorities are marked", {{1, 0}, {3, -1}, {2, 0}}, 1, 0, true,
       {true, true, false}},
      {"priorities compare signed", {{1, -1}, {1, -2'000'000'000}}, 1, -1, true, {true, true}},
      {"a higher priority outside the mask does not refuse", {{2, 9}, {1, 0}}, 1, 0, true,
       {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parked_roots tasks{c.tasks};
    EXPECT_EQ(preempt(c.mask, c.priority), c.stands);
    EXPECT_EQ(tasks.marks(), c.marked);
  }
}

TEST_F(preempt_test, ignores_free_records_and_the_claimants_own_tree) {
  spawn_root(1, 9, [] {});
  ASSERT_FALSE(task_registry().front()->in_use);
  EXPECT_TRUE(preempt(1, 0)) << "a free record of priority 9 does not refuse";

  bool stands = false;
  bool own_tree_marked = true;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      stands = preempt(1, -5);
      own_tree_marked = current_task->cancelled || current_task->prev->cancelled;
    });
  });
  pump_until_all_ended();
  EXPECT_TRUE(stands);
  EXPECT_FALSE(own_tree_marked);
}

TEST_F(join_test, claims_at_priority_zero_where_blocking_work_claims_at_the_tasks_own) {
  gate door;
  hold_group_1_at_priority(door, 1);
  bool join_refused = false;
  spawn_root(1, 1, [&] {
    try {
      join();
    } catch (const cancel_t&) {
      join_refused = !current_task->joined && !current_task->waiting;
    }
  });
  EXPECT_TRUE(join_refused);

  bool blocking_refused = true;
  spawn_root(1, 1, [&] {
    try {
      run_blocking([] {});
      blocking_refused = false;
    } catch (const cancel_t&) {
    }
  });
  pump_until([] { return records_in_use() == 1; });
  EXPECT_FALSE(blocking_refused);
  EXPECT_TRUE(task_registry().front()->cancelled) << "the equal-priority holder was marked";
  release_and_settle(door);
}

TEST_F(join_test, returns_at_once_without_a_claim_when_synchronous_or_already_joined) {
  gate door;
  hold_group_1_at_priority(door, 1);
  bool synchronous_returned = false;
  spawn_root(1, 0, [&] {
    join();
    synchronous_returned = !current_task->joined;
  }, true);
  EXPECT_TRUE(synchronous_returned);

  bool second_returned = false;
  spawn_root(1, 0, [&] {
    flag_cancelled(*current_task);
    join();
    EXPECT_TRUE(current_task->joined) << "a marked task makes no claim and joins";
    EXPECT_TRUE(current_task->cancelled) << "an unlinked join leaves the mark pending";
    join();
    second_returned = true;
  });
  EXPECT_TRUE(second_returned);
  release_and_settle(door);
}

TEST_F(join_test, an_unlinked_task_claims_joins_and_returns_without_parking) {
  parked_roots foreign{{1, 0}};
  bool returned = false;
  spawn_root(1, 0, [&] {
    join();
    returned = current_task->joined && !current_task->waiting;
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(foreign.marks(), std::vector<bool>{true});
}

TEST_F(join_test, a_marked_linked_task_parks_and_meets_its_mark_when_resumed) {
  for (const bool with_stored_error : {false, true}) {
    SCOPED_TRACE(with_stored_error ? "error held" : "no error");
    std::string delivered;
    spawn_root(1, 0, [&] {
      task_options_t{}.spawn([&] {
        if (with_stored_error) {
          try {
            run_blocking([] { throw 42; });
          } catch (int) {
          }
        }
        flag_cancelled(*current_task);
        try {
          join();
        } catch (const cancel_t&) {
          delivered = "cancel_t";
        } catch (int value) {
          delivered = "int " + std::to_string(value);
        }
      });
      join();
    });
    pump_until_all_ended();
    EXPECT_EQ(delivered, with_stored_error ? "int 42" : "cancel_t");
  }
}

TEST_F(join_test, a_resumed_task_without_a_mark_returns_even_when_an_error_is_held) {
  bool returned = false;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      try {
        run_blocking([] { throw std::runtime_error("work failed"); });
      } catch (const std::runtime_error&) {
      }
      join();
      returned = current_task->error != nullptr;
    });
    join();
  });
  pump_until_all_ended();
  EXPECT_TRUE(returned);
}

TEST_F(join_test, off_a_task_fiber_is_a_logic_error) { EXPECT_THROW(join(), std::logic_error); }

TEST_F(cancel_test, what_reads_unknown_exception_through_the_standard_base) {
  try {
    throw cancel_t{};
  } catch (const std::exception& caught) {
    EXPECT_STREQ(caught.what(), "Unknown exception");
  }
}

namespace {

// A join that parks while another member of its chain runs, written as the body
// of a root task that logs what ends.
struct stranding_case {
  const char* name;
  std::function<void(journal&)> root_body;
  std::vector<std::string> ended;
};

// Spawns a child that joins and logs its name when it ends.
void spawn_joining_child(journal& log, std::string name) {
  task_options_t{}.spawn([&log, name] {
    join();
    log.add(name);
  });
}

}  // namespace

TEST_F(join_test, a_member_that_parks_while_another_runs_on_is_still_resumed) {
  const stranding_case cases[] = {
      {"children before and after the root's join",
       [](journal& log) {
         spawn_joining_child(log, "first");
         join();
         spawn_joining_child(log, "second");
         join();
         log.add("root");
       },
       {"first", "root", "second"}},
      {"a child after the root's join as a cancellation check",
       [](journal& log) {
         join();
         spawn_joining_child(log, "child");
         log.add("root");
       },
       {"root", "child"}},
      {"a grandchild spawned by a member the pass has resumed",
       [](journal& log) {
         task_options_t{}.spawn([&log] {
           join();
           spawn_joining_child(log, "grandchild");
           log.add("child");
         });
         join();
         log.add("root");
       },
       {"child", "root", "grandchild"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal log;
    spawn_root(1, 0, [&] { c.root_body(log); });
    EXPECT_TRUE(dispatch_queued_until(all_ended))
        << "only the runtime's own posts resume them";
    EXPECT_EQ(log.entries, c.ended);
  }
}

TEST_F(join_test, a_member_whose_last_join_is_refused_leaves_the_rest_of_its_chain_resumable) {
  journal log;
  task_t* root = nullptr;
  spawn_root(1, 0, [&] {
    root = current_task;
    spawn_joining_child(log, "child");
    park_bare();
  });
  task_t* holder = nullptr;
  spawn_root(1, 1, [&] {
    holder = current_task;
    park_bare();
  });
  // The root ends without joining; the claim at its end meets the holder's higher priority.
  enter_task(root);
  EXPECT_TRUE(dispatch_queued_until([&] { return !log.entries.empty(); }));
  EXPECT_EQ(log.entries, std::vector<std::string>{"child"});
  enter_task(holder);
  EXPECT_EQ(records_in_use(), 0u);
}

namespace {

// Writes each mark as "<marked> by <marker> (<cause>)", tasks named by spawn order.
class mark_listener final : public task_observer {
 public:
  std::vector<std::string> marks;
  void spawned(task_view task, task_view) noexcept override { names_.push_back(record_of(task)); }
  void marked_cancelled(task_view task, task_view by, cancel_cause cause) noexcept override {
    const char* const causes[] = {"claim", "chain", "failed work"};
    marks.push_back(name_of(task) + " by " + name_of(by) + " (" +
                    causes[static_cast<int>(cause)] + ")");
  }

 private:
  std::string name_of(task_view task) const {
    if (!task) return "nobody";
    for (std::size_t i = names_.size(); i-- > 0;) {
      if (names_[i] == record_of(task)) return i == 0 ? "root" : "child " + std::to_string(i);
    }
    return "a stranger";
  }
  std::vector<const task_t*> names_;
};

struct chain_end_case {
  const char* name;
  std::function<void()> run;
  std::vector<std::string> marks;
};

// A root and three children that all end cancelled: each member is marked once,
// in the order the chain is walked from the first marked, however the chain ends.
TEST_F(cancel_test, a_chain_that_ends_cancelled_marks_each_member_once_in_chain_order) {
  const auto children_join_then = [](std::function<void()> last) {
    spawn_root(1, 0, [last] {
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
    installed_task_observer = nullptr;
    EXPECT_EQ(listener.marks, c.marks);
  }
}

}  // namespace
