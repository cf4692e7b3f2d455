// Installing an observer changes nothing the program sees: the tasks run in the
// same order with one as without.
#include <optional>

#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

struct mark_listener final : task_observer {
  std::vector<const task_t*> marked;
  void marked_cancelled(task_view task, task_view, cancel_cause) noexcept override {
    marked.push_back(record_of(task));
  }
};

// A root and its three children, all asleep, that one claim from outside every task
// marks, and the order they woke in; `observer`, if any, is installed throughout.
std::vector<const task_t*> sleepers_woken_by_one_claim(task_observer* observer) {
  std::optional<observing> watched;
  if (observer) watched.emplace(*observer);
  std::vector<const task_t*> woke;
  const auto sleep_until_woken = [&woke] {
    try {
      sleep_for(std::chrono::milliseconds{1'000});
    } catch (const cancel_t&) {
      woke.push_back(current_task);
    }
  };
  spawn_root(1, 0, [&] {
    for (int child = 0; child < 3; ++child) task_options_t{}.spawn(sleep_until_woken);
    sleep_until_woken();
  });
  EXPECT_TRUE(preempt(1, 0));
  pump_until_all_ended();
  return woke;
}

}  // namespace

TEST_F(runtime_fixture, sleepers_marked_by_one_claim_wake_in_one_order_observed_or_not) {
  const auto unobserved = sleepers_woken_by_one_claim(nullptr);
  mark_listener listener;
  const auto observed = sleepers_woken_by_one_claim(&listener);
  ASSERT_EQ(unobserved.size(), 4u);
  EXPECT_EQ(observed, unobserved);
  // The observer still hears the marks in registry order.
  std::vector<const task_t*> in_registry_order;
  for (const auto& record : task_registry()) in_registry_order.push_back(record.get());
  EXPECT_EQ(listener.marked, in_registry_order);
}
