// SwitchToFiber leaves the C++ runtime's exception state with the thread, as the
// system's switch does; carrying it with a fiber is the runtime's own job.
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "win32_layer.h"

namespace {

// Rethrowing and catching again reads the text through the runtime's own record of what is being
// handled, so the answer follows the thread's state and not a variable of the caller.
std::string what_is_handled() {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& handled) {
    return handled.what();
  } catch (...) {
    return "nothing";
  }
}

struct catcher {
  LPVOID main = nullptr;
  std::string before_park;
  std::string after_resume;
};

void park_inside_catch(LPVOID raw) {
  auto* self = static_cast<catcher*>(raw);
  try {
    throw std::runtime_error("fiber's");
  } catch (const std::exception&) {
    self->before_park = what_is_handled();
    // Leaves with the catch block still open, so this exception is still being handled when main
    // resumes.
    SwitchToFiber(self->main);
    self->after_resume = what_is_handled();
  }
  while (true) SwitchToFiber(self->main);
}

TEST(fiber_exception_state, the_exception_being_handled_stays_with_the_thread) {
  catcher state;
  state.main = ConvertThreadToFiber(nullptr);
  LPVOID fiber = CreateFiber(0, park_inside_catch, &state);
  std::string main_after_park;
  try {
    throw std::logic_error("main's");
  } catch (const std::exception&) {
    SwitchToFiber(fiber);
    main_after_park = what_is_handled();
    // Lets the fiber finish its catch block before main leaves its own. The handlers share one
    // per-thread stack, so they have to close innermost first.
    SwitchToFiber(fiber);
  }
  EXPECT_EQ(state.before_park, "fiber's");
  EXPECT_EQ(main_after_park, "fiber's") << "the fiber's handler is the thread's innermost";
  EXPECT_EQ(state.after_resume, "fiber's");
  EXPECT_EQ(std::current_exception(), nullptr);
  DeleteFiber(fiber);
  ConvertFiberToThread();
}

struct counter {
  LPVOID main = nullptr;
  // uncaught_exceptions() gives no negative count here, so -1 left in place would show that the
  // fiber never ran.
  int seen = -1;
};

void count_uncaught(LPVOID raw) {
  auto* self = static_cast<counter*>(raw);
  while (true) {
    self->seen = std::uncaught_exceptions();
    SwitchToFiber(self->main);
  }
}

// Switches away from inside a destructor that runs while an exception unwinds.
struct parks_while_unwinding {
  LPVOID fiber;
  int* before;
  int* after;
  // Samples the count on both sides of the switch, to show that a trip through another fiber
  // leaves it unchanged.
  ~parks_while_unwinding() {
    *before = std::uncaught_exceptions();
    SwitchToFiber(fiber);
    *after = std::uncaught_exceptions();
  }
};

TEST(fiber_exception_state, an_exception_in_flight_is_counted_on_every_fiber_of_the_thread) {
  counter state;
  state.main = ConvertThreadToFiber(nullptr);
  LPVOID fiber = CreateFiber(0, count_uncaught, &state);
  int before = -1;
  int after = -1;
  try {
    // Destroyed while the throw below unwinds this block, before the handler is entered, so one
    // exception is in flight at all three samples. Once it is caught the count is back at 0.
    parks_while_unwinding guard{fiber, &before, &after};
    throw 42;
  } catch (int) {
  }
  EXPECT_EQ(before, 1);
  EXPECT_EQ(state.seen, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(std::uncaught_exceptions(), 0);
  DeleteFiber(fiber);
  ConvertFiberToThread();
}

}  // namespace
