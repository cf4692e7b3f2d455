#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

struct task_shape {
  std::uint32_t groups;
  std::int32_t priority;
};

// Of a group no case claims, so that the holder neither refuses nor is marked.
constexpr task_shape holder_shape{16, 0};

// Which tasks a claim marked, in spawn order.
struct marks_by_spawn_order final : task_observer {
  std::vector<task_view> spawned_tasks;
  std::vector<bool> marked;
  void spawned(task_view task, task_view) noexcept override {
    spawned_tasks.push_back(task);
    marked.push_back(false);
  }
  void marked_cancelled(task_view task, task_view, cancel_cause) noexcept override {
    for (std::size_t i = 0; i < spawned_tasks.size(); ++i) {
      if (spawned_tasks[i] == task) marked[i] = true;
    }
  }
};

// Puts one root task of each shape in use at once, each a tree of its own, and
// returns which of them `claim` marked. A holder of its own group is admitted and
// parked in blocking work; the others wait for admission behind it, each spawned
// inside the previous one's wait, so that none of them claims anything. `claim`
// runs inside the innermost wait, off any task.
std::vector<bool> marks_of_a_claim(const std::vector<task_shape>& shapes,
                                   const std::function<void()>& claim) {
  marks_by_spawn_order seen;
  observing watched{seen};
  gate door;
  std::vector<bool> marked;
  std::function<void(std::size_t)> spawn_from = [&](std::size_t i) {
    if (i == shapes.size()) {
      claim();
      marked.assign(seen.marked.begin() + 1, seen.marked.end());
      door.open();
      return;
    }
    post_call([&spawn_from, i] { spawn_from(i + 1); });
    spawn_root(shapes[i].groups, shapes[i].priority, [] {});
  };
  post_call([&spawn_from] { spawn_from(0); });
  spawn_root(holder_shape.groups, holder_shape.priority, [&door] { run_blocking(door.work()); });
  pump_until_all_ended();
  return marked;
}

}  // namespace

class preempt_test : public runtime_fixture {};

TEST_F(preempt_test, on_an_empty_registry_the_claim_stands) { EXPECT_TRUE(preempt(~0u, 0)); }

TEST_F(preempt_test, refuses_before_marking_and_otherwise_marks_lower_or_equal_priorities) {
  const struct {
    const char* name;
    std::vector<task_shape> tasks;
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
    bool stands = !c.stands;
    EXPECT_EQ(marks_of_a_claim(c.tasks, [&] { stands = preempt(c.mask, c.priority); }), c.marked);
    EXPECT_EQ(stands, c.stands);
  }
}

TEST_F(preempt_test, ignores_free_records_and_the_claimants_own_tree) {
  spawn_root(1, 9, [] {});
  ASSERT_EQ(records_in_use(), 0u);
  EXPECT_TRUE(preempt(1, 0)) << "a free record of priority 9 does not refuse";

  bool stands = false;
  bool own_tree_marked = true;
  spawn_root(1, 0, [&] {
    const task_view root = this_task();
    task_options_t{}.spawn([&] {
      stands = preempt(1, -5);
      own_tree_marked = this_task().cancelled() || root.cancelled();
    });
  });
  pump_until_all_ended();
  EXPECT_TRUE(stands);
  EXPECT_FALSE(own_tree_marked);
}
