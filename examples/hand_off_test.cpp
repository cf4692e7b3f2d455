// The example's own test: its wWinMain runs headless on virtual time through
// tideloom's test kit, and the test clicks its buttons and reads its log box.
#include <string>

#include <gtest/gtest.h>

#include <tideloom/program_test.h>

namespace {

// The sum is 1000000 * 1000001 / 2 = 500000500000. Each line ends in \r\n, as log_line appends it,
// so the comparison covers the last line break too.
constexpr const wchar_t* started_and_joined =
    L"task: started\r\n"
    L"task: a thread summed 1 to 1000000: 500000500000\r\n"
    L"child: ran\r\n"
    L"task: joined its child\r\n";
constexpr const wchar_t* napping = L"nap: sleeping for a minute\r\n";

class hand_off : public tideloom::test_kit::program_test {
 protected:
  HWND window() { return program().window(L"example_window_t", L"tideloom example"); }
  void click(const wchar_t* caption) { program().click(program().control(window(), L"BUTTON", caption)); }
  // The null caption matches any text: an edit's caption is its own content, which changes with
  // each line logged.
  std::wstring log() { return program().text(program().control(window(), L"EDIT", nullptr)); }
};

TEST_F(hand_off, start_hands_the_sum_to_a_thread_then_joins_its_child) {
  click(L"Start");
  EXPECT_EQ(log(), started_and_joined);
  EXPECT_EQ(program().now(), 0u) << "work on a thread takes no virtual time";
}

TEST_F(hand_off, nap_wakes_after_one_minute_of_virtual_time) {
  click(L"Nap");
  EXPECT_EQ(log(), napping);
  // One millisecond short of the sleep's end: the nap began at 0, so it is due at 60,000 and not
  // before.
  program().advance_to(59'999);
  EXPECT_EQ(log(), napping);
  program().advance_to(60'000);
  EXPECT_EQ(log(), std::wstring(napping) + L"nap: woke\r\n");
  EXPECT_EQ(program().close(), 0);
}

TEST_F(hand_off, cancel_ends_the_nap_at_once_and_then_finds_none) {
  click(L"Nap");
  program().advance_to(30'000);
  click(L"Cancel");
  const std::wstring cancelled =
      std::wstring(napping) + L"cancel: the nap was marked\r\nnap: cancelled: requested\r\n";
  EXPECT_EQ(log(), cancelled);
  // Were the sleep still pending, this would move time on to 60,000 and log the wake.
  program().run_until_idle();
  EXPECT_EQ(log(), cancelled) << "a cancelled nap never wakes";
  click(L"Cancel");
  EXPECT_EQ(log(), cancelled + L"cancel: no nap to cancel\r\n");
}

TEST_F(hand_off, a_newer_start_cancels_the_nap_by_its_claim) {
  click(L"Nap");
  click(L"Start");
  // The nap is cancelled when the new task hands over its sum, not when that task starts, so its
  // line falls between the task's first two.
  EXPECT_EQ(log(), std::wstring(napping) + L"task: started\r\nnap: cancelled by a claim\r\n" +
                       L"task: a thread summed 1 to 1000000: 500000500000\r\nchild: ran\r\n" +
                       L"task: joined its child\r\n");
}

}  // namespace
