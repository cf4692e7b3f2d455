/*
 * Checks what a join does to its caller: the claim it makes, when it returns without parking, and
 * what it throws after a resume. A lone root has no chain to wait for and returns at once, while a
 * linked task parks until the whole chain has joined or ended. Tasks of other trees in group 1
 * decide by their priority whether a claim is refused or marks them. Outcomes are read after the
 * spawn or after queued messages have run.
 */
#include <stdexcept>

#include "runtime_fixture.h"

using namespace runtime_test;

class join_test : public runtime_fixture {};

TEST_F(join_test, claims_at_priority_zero_where_blocking_work_claims_at_the_tasks_own) {
  // The join claims at 0 and meets 1, so it is refused. Blocking work claims at 1, which a holder
  // of equal priority does not refuse, so that claim stands and marks the holder.
  const parked_root holder{1, 1};
  bool join_refused = false;
  spawn_root(1, 1, [&] {
    try {
      join();
    } catch (const cancel_t&) {
      join_refused = !this_task().joined();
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
  pump_until_within([] { return records_in_use() == 1; }, "the second task to end");
  EXPECT_FALSE(blocking_refused);
  EXPECT_TRUE(holder.view().cancelled()) << "the equal-priority holder was marked";
}

TEST_F(join_test, returns_at_once_without_a_claim_when_synchronous_or_already_joined) {
  gate door;
  // This holder would refuse a claim at priority 0, so a join that returns normally below shows
  // that it made none.
  hold_group_1_at_priority(door, 1);
  bool synchronous_returned = false;
  spawn_root(1, 0, [&] {
    join();
    synchronous_returned = !this_task().joined();
  }, true);
  EXPECT_TRUE(synchronous_returned);

  marking_window window;
  bool second_returned = false;
  window.root(1, 0).spawn([&] {
    window.mark();
    join();
    EXPECT_TRUE(this_task().joined()) << "a marked task makes no claim and joins";
    EXPECT_TRUE(this_task().cancelled()) << "an unlinked join leaves the mark pending";
    join();
    second_returned = true;
  });
  EXPECT_TRUE(second_returned);
  release_and_settle(door);
}

TEST_F(join_test, an_unlinked_task_claims_joins_and_returns_without_parking) {
  const parked_root foreign{1, 0};
  bool returned = false;
  spawn_root(1, 0, [&] {
    join();
    returned = this_task().joined();
  });
  EXPECT_TRUE(returned) << "before its spawn returned: it never parked";
  EXPECT_TRUE(foreign.view().cancelled());
}

TEST_F(join_test, a_marked_linked_task_parks_and_meets_its_mark_when_resumed) {
  for (const bool with_stored_error : {false, true}) {
    SCOPED_TRACE(with_stored_error ? "error held" : "no error");
    marking_window window;
    std::string delivered;
    window.root(1, 0).spawn([&] {
      task_options_t{}.spawn([&] {
        if (with_stored_error) {
          try {
            // The task keeps this error though the body has caught it; when the resumed join meets
            // the mark, the error is thrown in place of cancel_t.
            run_blocking([] { throw 42; });
          } catch (int) {
          }
        }
        window.mark();
        try {
          join();
        } catch (const cancel_t&) {
          delivered = "cancel_t";
        } catch (int value) {
          delivered = "int " + std::to_string(value);
        }
      });
      try {
        join();
      } catch (const cancel_t&) {
      }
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
      returned = true;
    });
    join();
  });
  pump_until_all_ended();
  EXPECT_TRUE(returned);
}

TEST_F(join_test, off_a_task_fiber_is_a_logic_error) { EXPECT_THROW(join(), std::logic_error); }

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
  // The name is captured by value, as the child resumes after this function has returned; the
  // journal is captured by reference and must outlive the child.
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
         // The root has joined already, so this returns at once and the root ends before the
         // second child, which waits for a further pass.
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
           // The grandchild parks after the pass has begun to resume this chain, so it needs
           // another pass, once the child and the root have ended.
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

// White-box: the root must end with no scheduler message behind it, as blocking
// work would post one and its pass would hide a lost resume of the rest.
TEST_F(join_test, a_member_whose_last_join_is_refused_leaves_the_rest_of_its_chain_resumable) {
  journal log;
  task_t* root = nullptr;
  spawn_root(1, 0, [&] {
    root = current_task;
    // The child joins before the holder exists, so its claim stands and it parks as a joined
    // member. The root then parks without joining, which keeps the chain from resuming until the
    // test enters it again.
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
  // With the root unlinked, the child alone makes up a chain that has fully joined, yet it stays
  // parked unless the root's leaving posts a message for it.
  EXPECT_TRUE(dispatch_queued_until([&] { return !log.entries.empty(); }));
  EXPECT_EQ(log.entries, std::vector<std::string>{"child"});
  enter_task(holder);
  EXPECT_EQ(records_in_use(), 0u);
}
