/*
 * Checks the layer's fiber calls: switching, the parameter a fiber sees, deletion, converting a
 * thread and back, and creation failures. Most tests use a fixture that first converts the test's
 * thread, then hand that main fiber to a body through a state struct on the test's stack. Control
 * moves only by SwitchToFiber: a body parks inside its own switch and goes on from there when next
 * switched to. Each test has to be back on the main fiber when it ends, since TearDown converts
 * the thread back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing.h"
#include "win32_layer.h"

namespace {

// Runs each test on a converted thread, as the runtime's UI thread does.
class fiber_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The null parameter matters: a test later expects GetFiberData to be null on this fiber.
    main_fiber = ConvertThreadToFiber(nullptr);
    ASSERT_NE(main_fiber, nullptr);
  }
  void TearDown() override { EXPECT_TRUE(ConvertFiberToThread()); }

  LPVOID main_fiber = nullptr;
};

// Shared by a fiber and the test without a lock, as both run on one thread and only one of them at
// a time. `back` must be set before the first switch.
struct ping_pong {
  LPVOID back = nullptr;
  std::vector<std::string> steps;
  LPVOID data_seen = nullptr;
  bool finished = false;
};

void ping_pong_body(LPVOID raw) {
  auto* state = static_cast<ping_pong*>(raw);
  state->data_seen = GetFiberData();
  for (int round = 0; round < 3; ++round) {
    state->steps.push_back("fiber " + std::to_string(round));
    // Parks here; the next switch to this fiber continues with the following round.
    SwitchToFiber(state->back);
  }
  // A deleted fiber must never come this far.
  state->finished = true;
  // Returning from a fiber's procedure would end the whole thread, so even the last step switches
  // away.
  SwitchToFiber(state->back);
}

TEST_F(fiber_test, switches_alternate_and_a_fiber_sees_its_own_parameter) {
  ping_pong state{main_fiber, {}, nullptr, false};
  LPVOID fiber = CreateFiber(0, ping_pong_body, &state);
  ASSERT_NE(fiber, nullptr);
  EXPECT_TRUE(state.steps.empty()) << "a fiber runs only once switched to";
  for (int round = 0; round < 3; ++round) {
    // Runs one round of the body and returns when it switches back. After the third switch the
    // fiber is still parked inside its loop, so `finished` stays false.
    SwitchToFiber(fiber);
    state.steps.push_back("main " + std::to_string(round));
  }
  EXPECT_EQ(state.steps, (std::vector<std::string>{"fiber 0", "main 0", "fiber 1", "main 1",
                                                   "fiber 2", "main 2"}));
  EXPECT_EQ(state.data_seen, &state);
  EXPECT_EQ(GetFiberData(), nullptr) << "the converted thread keeps its own data";
  DeleteFiber(fiber);
}

TEST_F(fiber_test, a_deleted_fiber_never_runs_again_and_is_released) {
  const std::size_t before = tideloom::test_kit::live_fibers();
  ping_pong parked{main_fiber, {}, nullptr, false};
  ping_pong never_started{main_fiber, {}, nullptr, false};
  LPVOID first = CreateFiber(0, ping_pong_body, &parked);
  LPVOID second = CreateFiber(0, ping_pong_body, &never_started);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(tideloom::test_kit::live_fibers(), before + 2);
  // Only the first fiber gets to run, and for one round, so deletion is tried both on a parked
  // fiber and on one that never started.
  SwitchToFiber(first);
  DeleteFiber(first);
  DeleteFiber(second);
  EXPECT_EQ(parked.steps.size(), 1u);
  EXPECT_FALSE(parked.finished);
  EXPECT_TRUE(never_started.steps.empty());
  EXPECT_EQ(tideloom::test_kit::live_fibers(), before);
}

// A null `other` sends control to `main`, which makes that relay the last of a chain.
struct relay {
  LPVOID main = nullptr;
  LPVOID other = nullptr;
  std::vector<int>* trace = nullptr;
  int name = 0;
};

void relay_body(LPVOID raw) {
  auto* self = static_cast<relay*>(raw);
  // Has no end of its own: the fiber is deleted while parked in the switch.
  while (true) {
    self->trace->push_back(self->name);
    SwitchToFiber(self->other != nullptr ? self->other : self->main);
  }
}

TEST_F(fiber_test, created_fibers_switch_between_themselves) {
  std::vector<int> trace;
  relay second{main_fiber, nullptr, &trace, 2};
  relay first{main_fiber, nullptr, &trace, 1};
  LPVOID second_fiber = CreateFiber(0, relay_body, &second);
  // Set after `first` was built but before its fiber runs, which is when the body reads it.
  first.other = second_fiber;
  LPVOID first_fiber = CreateFiber(0, relay_body, &first);
  SwitchToFiber(first_fiber);
  // Resumes the first fiber inside its loop: it adds 1 and switches to the second, which adds 2
  // and returns to main. Two passes give 1, 2, 1, 2.
  SwitchToFiber(first_fiber);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 1, 2}));
  DeleteFiber(first_fiber);
  DeleteFiber(second_fiber);
}

// Uses no fixture, as it needs a thread that is not yet a fiber.
TEST(fiber_conversion, round_trip_keeps_the_parameter_and_refuses_a_second_conversion) {
  int marker = 0;
  EXPECT_FALSE(IsThreadAFiber());
  LPVOID self = ConvertThreadToFiber(&marker);
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(IsThreadAFiber());
  EXPECT_EQ(GetFiberData(), &marker);
  EXPECT_EQ(ConvertThreadToFiber(nullptr), nullptr);
  EXPECT_TRUE(ConvertFiberToThread());
  EXPECT_FALSE(IsThreadAFiber());
  EXPECT_FALSE(ConvertFiberToThread());
  ASSERT_NE(ConvertThreadToFiber(nullptr), nullptr);
  EXPECT_EQ(GetFiberData(), nullptr);
  EXPECT_TRUE(ConvertFiberToThread());
}

TEST_F(fiber_test, creation_fails_as_often_as_armed) {
  ping_pong state{main_fiber, {}, nullptr, false};
  // The two calls that follow use up the armed failures, so the third succeeds, and the last can
  // fail only for its null start routine.
  tideloom::test_kit::fail_next_fiber_creations(2);
  EXPECT_EQ(CreateFiber(0, ping_pong_body, &state), nullptr);
  EXPECT_EQ(CreateFiber(0, ping_pong_body, &state), nullptr);
  LPVOID fiber = CreateFiber(0, ping_pong_body, &state);
  ASSERT_NE(fiber, nullptr);
  DeleteFiber(fiber);
  EXPECT_EQ(CreateFiber(0, nullptr, &state), nullptr) << "no start routine";
}

TEST_F(fiber_test, deleting_the_running_fiber_ends_the_process) {
  // The death test runs the call in a child process, so this process keeps its main fiber and
  // TearDown still works.
  EXPECT_DEATH(DeleteFiber(main_fiber), "DeleteFiber called on the running fiber");
}

}  // namespace
