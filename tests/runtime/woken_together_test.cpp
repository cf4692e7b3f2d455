// The sleepers that one marking wakes are resumed by one message, in the order
// marked; a lost one leaves each to a resume of its own.
#include "runtime_fixture.h"
#ifndef _WIN32
#include "testing.h"
#endif

using namespace runtime_test;

namespace {

// A root and three children asleep; one claim from outside marks them all, right
// after `before_the_claim`. Each adds itself to `woke` as it wakes.
void wake_by_one_claim(std::vector<const task_t*>& woke,
                       const std::function<void()>& before_the_claim = [] {}) {
  const auto sleep_until_woken = [&woke] {
    try {
      sleep_for(std::chrono::milliseconds{1'000});
    } catch (const cancel_t&) {
      woke.push_back(current_task);
    }
  };
  spawn_root(1, 0, [sleep_until_woken] {
    for (int child = 0; child < 3; ++child) task_options_t{}.spawn(sleep_until_woken);
    sleep_until_woken();
  });
  before_the_claim();
  EXPECT_TRUE(preempt(1, 0));
}

}  // namespace

TEST_F(runtime_fixture, one_message_resumes_every_sleeper_one_claim_woke) {
  std::vector<const task_t*> woke;
  wake_by_one_claim(woke);
  dispatch_queued();
  EXPECT_EQ(woke.size(), 4u) << "all resumed by the first message dispatched";
  pump_until_all_ended();
}

#ifndef _WIN32
TEST_F(runtime_fixture, a_lost_message_of_woken_sleepers_strands_none) {
  std::vector<const task_t*> woke;
  wake_by_one_claim(woke, [] { tideloom::test_kit::fail_next_posts(1); });
  pump_until_all_ended();
  EXPECT_EQ(woke.size(), 4u);
}
#endif
