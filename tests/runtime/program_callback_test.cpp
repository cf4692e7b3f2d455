// The program's own code that the runtime calls from inside a decision: the
// failure handler, and the stop callbacks that a mark runs. Calls into the runtime
// from there are refused, as from an observer event, and change nothing.
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

struct refused_call {
  const char* name;
  std::function<void()> call;
};

// Every call that a callback could make; `spawned` is set should a spawn get through.
std::vector<refused_call> calls(bool& spawned) {
  return {
      {"join", [] { join(); }},
      {"spawn", [&spawned] { task_options_t{1, 0, false}.spawn([&spawned] { spawned = true; }); }},
      {"preempt", [] { preempt(1, 5); }},
      {"sleep_for", [] { sleep_for(std::chrono::milliseconds{0}); }},
      {"run_blocking", [] { run_blocking([] {}); }},
      {"task_handle::cancel", [] { task_handle_access::of(*current_task).cancel(); }},
  };
}

// What the callback heard when it made its call.
struct heard_refusal {
  bool made = false;
  std::string what;
};

void make_the_call(const std::function<void()>& call, heard_refusal& heard) {
  heard.made = true;
  try {
    call();
  } catch (const std::logic_error& refused) {
    heard.what = refused.what();
  }
}

std::function<void()> handler_call;
heard_refusal handler_heard;

void calling_handler(task_view, std::exception_ptr) { make_the_call(handler_call, handler_heard); }

void throwing_handler(task_view, std::exception_ptr) { throw std::runtime_error("handler fails"); }

// A root that fails while its child sleeps, run to the end; whether the child was
// woken by the chain's mark, as a failure makes it.
bool root_fails_beside_a_sleeping_child() {
  bool child_cancelled = false;
  spawn_root(1, 0, [&] {
    task_options_t{}.spawn([&] {
      try {
        sleep_for(std::chrono::milliseconds{1'000});
      } catch (const cancel_t& cancelled) {
        child_cancelled = cancelled.reason().cause == cancel_cause::chain;
      }
    });
    throw std::runtime_error("the root fails");
  });
  pump_until_all_ended();
  return child_cancelled;
}

class program_callback_test : public runtime_fixture {
 protected:
  void TearDown() override {
    set_failure_handler(nullptr);
    runtime_fixture::TearDown();
  }
};

}  // namespace

// The stop callback runs on the fiber of the member that ended, inside the marking
// of its chain: a join there once parked it half-way, and the chain never ended.
TEST_F(program_callback_test, a_stop_callback_is_refused_every_runtime_call) {
  bool spawned = false;
  for (const auto& c : calls(spawned)) {
    SCOPED_TRACE(c.name);
    heard_refusal heard;
    bool work_cancelled = false;
    std::atomic<bool> callback_registered{false};
    std::atomic<bool> callback_done{false};
    // Destroyed on the UI thread, which ran it: under MinGW a stop_callback
    // destroyed on another thread while, or just after, it runs can wait for good.
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    spawn_root(1, 0, [&] {
      task_options_t{}.spawn([&] {
        try {
          run_blocking([&](std::stop_token token) {
            on_stop.emplace(token, [&] {
              make_the_call(c.call, heard);
              callback_done = true;
            });
            callback_registered = true;
            while (!callback_done) std::this_thread::yield();
          });
        } catch (const cancel_t&) {
          work_cancelled = true;
        }
      });
      while (!callback_registered) std::this_thread::yield();
      throw cancel_t{};
    });
    pump_until_all_ended();
    on_stop.reset();
    EXPECT_TRUE(heard.made);
    EXPECT_EQ(heard.what, std::string(c.name) + " must not be called from inside a stop callback");
    EXPECT_TRUE(work_cancelled);
  }
  EXPECT_FALSE(spawned);
}

// The handler's spawn once made a child of the failed task, and its cancel marked.
TEST_F(program_callback_test, the_failure_handler_is_refused_every_runtime_call) {
  bool spawned = false;
  set_failure_handler(calling_handler);
  for (const auto& c : calls(spawned)) {
    SCOPED_TRACE(c.name);
    handler_call = c.call;
    handler_heard = {};
    const bool sibling_cancelled = root_fails_beside_a_sleeping_child();
    EXPECT_TRUE(handler_heard.made);
    EXPECT_EQ(handler_heard.what,
              std::string(c.name) + " must not be called from inside the failure handler");
    EXPECT_TRUE(sibling_cancelled) << "the chain is marked as it would be without the call";
  }
  EXPECT_FALSE(spawned);
}

// A handler that throws once ended the process through std::terminate.
TEST_F(program_callback_test, a_failure_handler_that_throws_is_ignored_and_its_chain_still_marked) {
  set_failure_handler(throwing_handler);
  EXPECT_TRUE(root_fails_beside_a_sleeping_child());
}
