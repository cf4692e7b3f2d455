/*
 * Checks in what order the layer's message queue hands out messages, and which calls it refuses.
 * Most tests post to a recorder window made on their own thread and take the messages out again
 * without dispatching them, so that the queue's order can be compared exactly. Posted messages
 * must come first, then a requested quit, then input. A queue belongs to the thread that made the
 * window, so tests that need a foreign or orphaned window make one on a thread that has already
 * ended.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "recorder.h"
#include "testing.h"
#include "win32_layer.h"

namespace {

using namespace tideloom::platform_tests;

// The parts of a message the tests compare. `result` keeps the BOOL as it came, since GetMessageW
// returns 1 for a message, 0 for the quit and -1 for an error.
struct retrieved {
  BOOL result;
  HWND window;
  UINT message;
  WPARAM wparam;
  bool operator==(const retrieved&) const = default;
};

// Blocks while the queue is empty, so a caller must have a message or a quit pending.
retrieved next_message() {
  MSG message{};
  const BOOL result = GetMessageW(&message, nullptr, 0, 0);
  return {result, message.hwnd, message.message, message.wParam};
}

struct quit_case {
  const char* name;
  int quit_after;  // how many posts come before PostQuitMessage
};

class quit_order : public ::testing::TestWithParam<quit_case> {};

TEST_P(quit_order, posted_messages_come_in_order_and_the_quit_after_them) {
  const HWND window = make_recorder();
  for (int i = 0; i < 3; ++i) {
    // Covers a quit before the first post (0) or after one post (1). `i` never reaches 3, so the
    // quit after all posts is requested below the loop.
    if (i == GetParam().quit_after) PostQuitMessage(7);
    ASSERT_TRUE(PostMessageW(window, WM_APP + static_cast<UINT>(i), static_cast<WPARAM>(i), 0));
  }
  if (GetParam().quit_after == 3) PostQuitMessage(7);
  std::vector<retrieved> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(next_message());
  // The expected order is the same for every case: the quit waits for the posts wherever it was
  // requested, and carries its exit code 7 in wParam.
  EXPECT_EQ(seen, (std::vector<retrieved>{{1, window, WM_APP, 0},
                                          {1, window, WM_APP + 1, 1},
                                          {1, window, WM_APP + 2, 2},
                                          {0, nullptr, WM_QUIT, 7}}));
  PostMessageW(window, WM_APP + 3, 3, 0);
  EXPECT_EQ(next_message(), (retrieved{1, window, WM_APP + 3, 3})) << "the quit was used up";
}

// The last argument names each instance after its case, so case names have to be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, quit_order,
                         ::testing::Values(quit_case{"quit_requested_first", 0},
                                           quit_case{"quit_requested_midway", 1},
                                           quit_case{"quit_requested_last", 3}),
                         [](const auto& described) { return std::string(described.param.name); });

// WM_APP with wParam n > 0 opens a nested loop n deep; the innermost asks to quit.
std::vector<std::pair<WPARAM, WPARAM>> loop_ends;  // (depth, quit code seen)

// Each depth above 0 runs its own loop inside the handler, so the handlers are stacked on one
// thread and finish from the innermost outwards.
LRESULT nesting_procedure(HWND window, UINT message, WPARAM depth, LPARAM lparam) {
  if (message != WM_APP) return DefWindowProcW(window, message, depth, lparam);
  if (depth == 0) {
    PostQuitMessage(5);
    return 0;
  }
  // Posted before the inner loop starts, as that loop would otherwise have nothing to take and
  // would wait forever.
  PostMessageW(window, WM_APP, depth - 1, 0);
  MSG inner;
  while (GetMessageW(&inner, nullptr, 0, 0) > 0) DispatchMessageW(&inner);
  // The loop ended on WM_QUIT, so `inner` still holds that message and its exit code.
  loop_ends.emplace_back(depth, inner.wParam);
  // The inner loop has taken the quit out of the queue. Without a new one, the loop around it
  // would go on waiting.
  PostQuitMessage(static_cast<int>(inner.wParam));
  return 0;
}

TEST(message_loops, every_nested_loop_sees_the_quit_its_inner_loop_posted_again) {
  WNDCLASSW description{};
  description.lpfnWndProc = nesting_procedure;
  description.lpszClassName = L"nesting_t";
  ASSERT_NE(RegisterClassW(&description), 0);
  const HWND window = CreateWindowExW(0, L"nesting_t", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                      nullptr, nullptr, nullptr, nullptr);
  // Depth 2 posts 1, and depth 1 posts 0, which quits with 5. Depth 1 then records (1, 5) and
  // quits again, depth 2 records (2, 5) and does the same, and run_loop returns 5.
  PostMessageW(window, WM_APP, 2, 0);
  EXPECT_EQ(run_loop(), 5);
  EXPECT_EQ(loop_ends, (std::vector<std::pair<WPARAM, WPARAM>>{{1, 5}, {2, 5}}));
}

TEST(get_message, refuses_unusable_arguments) {
  const HWND own = make_recorder();
  HWND foreign = nullptr;
  // The thread is joined at once, so the window belongs to another thread, and one that has ended.
  std::thread([&] { foreign = make_recorder(); }).join();
  const HWND destroyed = make_recorder();
  // Sent, not posted, so the window is destroyed before the next line runs.
  SendMessageW(destroyed, WM_CLOSE, 0, 0);
  MSG message;
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetMessageW(&message, destroyed, 0, 0), -1);
  EXPECT_EQ(GetMessageW(&message, foreign, 0, 0), -1);
  EXPECT_EQ(GetMessageW(&message, reinterpret_cast<HWND>(std::uintptr_t{12345}), 0, 0), -1);
  // Gives the valid call something to return; with an empty queue it would block.
  PostMessageW(own, WM_APP, 0, 0);
  EXPECT_EQ(GetMessageW(&message, own, 0, 0), 1);
}

TEST(get_message, a_filter_takes_the_first_match_and_leaves_the_rest_in_order) {
  const HWND first = make_recorder();
  const HWND second = make_recorder();
  PostMessageW(first, WM_APP, 1, 0);
  PostMessageW(second, WM_APP + 1, 2, 0);
  PostMessageW(first, WM_APP + 2, 3, 0);
  PostMessageW(second, WM_APP + 3, 4, 0);
  MSG message;
  // Zero for both ends of the range means no filter on the message id, so only the window decides.
  // The queue holds 1, 2, 3, 4, and the first for `second` is 2.
  ASSERT_EQ(GetMessageW(&message, second, 0, 0), 1);
  EXPECT_EQ(message.wParam, 2u);
  // Now only the range decides: 3 and 4 both match and 3 came first. That leaves 1 and 4, in that
  // order.
  ASSERT_EQ(GetMessageW(&message, nullptr, WM_APP + 2, WM_APP + 3), 1);
  EXPECT_EQ(message.wParam, 3u);
  EXPECT_EQ(next_message(), (retrieved{1, first, WM_APP, 1}));
  EXPECT_EQ(next_message(), (retrieved{1, second, WM_APP + 3, 4}));
}

TEST(post_message, posts_from_many_threads_all_arrive_each_thread_in_its_order) {
  constexpr int producers = 8;
  constexpr int posts_each = 10000;
  const HWND window = make_recorder();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    // `p` is captured by value, because the loop changes it while earlier threads are running.
    threads.emplace_back([window, p] {
      for (int i = 0; i < posts_each; ++i) {
        if (!PostMessageW(window, WM_APP, static_cast<WPARAM>(p), i)) ADD_FAILURE() << "post refused";
      }
    });
  }
  // For each producer, the index its next message must carry. Messages of different producers may
  // mix freely, but each producer's own must count up from 0 without a gap.
  std::vector<LPARAM> next(producers, 0);
  // Receives 8 × 10000 = 80000 messages while the producers are still posting. A lost post would
  // leave the last GetMessageW waiting.
  for (int received = 0; received < producers * posts_each; ++received) {
    MSG message;
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
    // Checked before wParam is used as an index into `next`.
    ASSERT_LT(message.wParam, static_cast<WPARAM>(producers));
    ASSERT_EQ(message.lParam, next[message.wParam]++) << "from producer " << message.wParam;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(next, std::vector<LPARAM>(producers, posts_each));
}

TEST(post_message, fails_when_armed_and_for_a_window_whose_thread_has_ended) {
  const HWND window = make_recorder();
  HWND orphan = nullptr;
  std::thread([&] { orphan = make_recorder(); }).join();
  tideloom::test_kit::fail_next_posts(2);
  EXPECT_FALSE(PostMessageW(window, WM_APP, 1, 0));
  EXPECT_FALSE(PostMessageW(window, WM_APP, 2, 0));
  EXPECT_TRUE(PostMessageW(window, WM_APP, 3, 0));
  EXPECT_FALSE(PostMessageW(orphan, WM_APP, 4, 0));
  // Puts an end after the one accepted post: had a refused message been queued all the same, it
  // would come out in place of the quit. It also keeps the second read from blocking.
  PostQuitMessage(0);
  EXPECT_EQ(next_message(), (retrieved{1, window, WM_APP, 3}));
  EXPECT_EQ(next_message().result, 0);
}

TEST(post_message, a_message_without_a_window_is_queued_for_the_caller_and_dispatched_nowhere) {
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 9, 0));
  MSG message;
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
  EXPECT_EQ(message.hwnd, nullptr);
  EXPECT_EQ(message.wParam, 9u);
  EXPECT_EQ(DispatchMessageW(&message), 0);
  // No window was named, so no recorder's procedure may have been called.
  EXPECT_TRUE(deliveries().entries().empty());
}

}  // namespace

TEST(input_queue, get_message_hands_out_the_posted_messages_and_the_quit_before_input) {
  const HWND window = make_recorder();
  // Input is queued both before the post and after the quit, to show that the kind of message
  // decides and not the time of queueing. The two inputs keep their own order.
  ASSERT_TRUE(tideloom::test_kit::queue_input(window, WM_LBUTTONDOWN, 1, 0));
  ASSERT_TRUE(PostMessageW(window, WM_APP, 2, 0));
  PostQuitMessage(3);
  ASSERT_TRUE(tideloom::test_kit::queue_input(window, WM_LBUTTONUP, 4, 0));
  std::vector<retrieved> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(next_message());
  EXPECT_EQ(seen, (std::vector<retrieved>{{1, window, WM_APP, 2},
                                          {0, nullptr, WM_QUIT, 3},
                                          {1, window, WM_LBUTTONDOWN, 1},
                                          {1, window, WM_LBUTTONUP, 4}}));
}

TEST(input_queue, peek_looks_only_at_input_stamped_with_its_tick_and_takes_it_only_when_asked) {
  tideloom::test_kit::use_test_clock();
  const HWND window = make_recorder();
  const HWND other = make_recorder();
  // Posted, so not input, whatever its id: as a posted click on Windows.
  ASSERT_TRUE(PostMessageW(window, WM_LBUTTONDOWN, 1, 0));
  MSG message{};
  // Only the posted click is queued at this point, so a peek for input must find nothing.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_INPUT));
  // Moved before the input is queued, so that its time stamp is 5, which the loop below checks.
  tideloom::test_kit::advance_to(5);
  ASSERT_TRUE(tideloom::test_kit::queue_input(window, WM_LBUTTONUP, 2, 0));
  struct peek_case {
    const char* name;
    HWND window;
    UINT first, last, flags;
    BOOL found;
  };
  // The rows share one queue, so their order matters: the first four must leave the input where it
  // is, the fifth takes it, and the sixth finds it gone.
  for (const peek_case& c : {peek_case{"another window", other, 0, 0, PM_QS_INPUT, FALSE},
                             peek_case{"a range without it", nullptr, WM_APP, WM_APP, PM_QS_INPUT, FALSE},
                             peek_case{"a mask other than input", nullptr, 0, 0, PM_NOREMOVE, FALSE},
                             peek_case{"left in place", window, WM_LBUTTONUP, WM_LBUTTONUP,
                                       PM_NOREMOVE | PM_QS_INPUT, TRUE},
                             peek_case{"still there, taken", nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT, TRUE},
                             peek_case{"gone", nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT, FALSE}}) {
    // Cleared so that a row can't pass on what an earlier peek left behind.
    message = MSG{};
    EXPECT_EQ(PeekMessageW(&message, c.window, c.first, c.last, c.flags), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(message.message, WM_LBUTTONUP) << c.name;
      EXPECT_EQ(message.time, 5u) << c.name;
    }
  }
  EXPECT_EQ(next_message(), (retrieved{1, window, WM_LBUTTONDOWN, 1})) << "the post stays posted";
}
