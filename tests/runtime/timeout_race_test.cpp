/*
 * Plays 100,000 races between a with_timeout deadline and the park in its body, one after another
 * in a single root task. That task runs on a UI thread of its own while the test thread moves
 * virtual time. Counters gather how each race ended, and they are read only once the UI thread has
 * been joined.
 */
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tideloom/event.h>
#include <tideloom/timeout.h>

#include "runtime_fixture.h"

#ifndef _WIN32
#include "testing.h"

using namespace runtime_test;
using namespace std::chrono_literals;

namespace {

// Each object a body owns notes its one construction and its one destruction.
struct ledger {
  // Indexed by `owned::id`. An entry still 0 at the end is an object never destroyed.
  std::vector<int> destroyed;
  int made = 0;
  int twice = 0;
};

struct owned {
  ledger& book;
  int id;
  // The id is taken before the count goes up, so it is the index of the entry pushed here: the
  // first object gets id 0.
  explicit owned(ledger& l) : book(l), id(l.made++) { book.destroyed.push_back(0); }
  owned(const owned&) = delete;
  ~owned() {
    if (book.destroyed[static_cast<std::size_t>(id)]++ != 0) ++book.twice;
  }
};

// Counts timeouts alone, to be matched with the scopes that were seen to return false.
struct timeouts_heard : task_observer {
  int count = 0;
  void marked_cancelled(task_view, task_view, cancel_cause cause) noexcept override {
    if (cause == cancel_cause::timeout) ++count;
  }
};

enum class parked_in_scope { sleep, event_wait, join, nested };

}  // namespace

// Deadlines of 0 to 30 ms race bodies that park 0 to 30 ms, in steps of the 10 ms
// that a Win32 timer takes at least, so that ties come often.
TEST(timeout_race_on_the_test_clock, every_owned_object_is_destroyed_once_and_no_deadline_outlives_its_scope) {
  constexpr int races = 100'000;
  tideloom::test_kit::use_test_clock();
  timeouts_heard heard;
  observing watch{heard};
  ledger book;
  int scopes_timed_out = 0;
  int inconsistent = 0;
  int later_parks_cancelled = 0;
  int early_bodies_timed_out = 0;
  bool done = false;
  std::thread ui([&] {
    task_options_t{0, 0, false}.spawn([&] {
      // The seed is fixed, so a failing run can be played again with the same draws.
      std::mt19937 random{20270102};
      std::uniform_int_distribution<int> tens{0, 3};
      const auto ms = [&](std::mt19937& from) { return 10 * tens(from); };
      std::uniform_int_distribution<int> kinds{0, 3};
      for (int i = 0; i < races; ++i) {
        const auto deadline = std::chrono::milliseconds{ms(random)};
        const auto length = std::chrono::milliseconds{ms(random)};
        const auto inner = std::chrono::milliseconds{ms(random)};
        const parked_in_scope kind = static_cast<parked_in_scope>(kinds(random));
        bool body_ended = false;
        const bool returned = with_timeout(deadline, [&] {
          const owned mine{book};
          switch (kind) {
            case parked_in_scope::sleep: sleep_for(length); break;
            case parked_in_scope::event_wait: {
              event never;
              never.wait_for(length);
              break;
            }
            case parked_in_scope::join:
              task_options_t{}.spawn([&book, length] {
                const owned theirs{book};
                sleep_for(length);
              });
              join();
              break;
            case parked_in_scope::nested:
              // An inner timeout is counted here and the body goes on. With deadline 30, inner 10
              // and length 20, the inner scope returns false at 10 and the outer one returns true.
              // If the outer deadline comes first, its cancel_t skips this count and is counted
              // after the scope.
              if (!with_timeout(inner, [&] {
                    const owned nested{book};
                    sleep_for(length);
                  })) {
                ++scopes_timed_out;
              }
              break;
          }
          body_ended = true;
        });
        if (!returned) ++scopes_timed_out;
        if (returned != body_ended) ++inconsistent;
        // Ties may go either way: 10 against a deadline of 20 must return true, 20 against 20 need
        // not.
        if (kind != parked_in_scope::nested && length < deadline && !returned) ++early_bodies_timed_out;
        // Whatever the race, the task's next parks hear nothing of the scope.
        try {
          sleep_for(std::chrono::milliseconds{ms(random)});
          // Also waits for a child left asleep by a join that timed out, so that it does not reach
          // into the next race.
          join();
        } catch (const cancel_t&) {
          ++later_parks_cancelled;
        }
      }
      done = true;
    });
    pump_until(all_ended);
  });
  // A race takes at most 30 ms in its scope and 30 ms after it, so all of them need at most
  // 6,000,000 ms.
  tideloom::test_kit::advance_to(10'000'000);
  ui.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(inconsistent, 0) << "with_timeout's answer disagrees with how its body ended";
  EXPECT_EQ(early_bodies_timed_out, 0) << "a body that parked less than its deadline timed out";
  EXPECT_EQ(later_parks_cancelled, 0) << "a deadline fired after its scope returned";
  EXPECT_EQ(heard.count, scopes_timed_out) << "each deadline that came ended its own scope";
  EXPECT_EQ(book.twice, 0);
  int never_destroyed = 0;
  for (const int times : book.destroyed) never_destroyed += times == 0;
  EXPECT_EQ(never_destroyed, 0);
  EXPECT_GT(scopes_timed_out, races / 10) << "the races cover both outcomes";
  EXPECT_LT(scopes_timed_out, races) << "the races cover both outcomes";
}
#endif
