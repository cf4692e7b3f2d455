// Drives the real runtime at random and, after every step (and from inside every
// resume of a pass), checks the index's invariants and asks each of its decisions
// both of the runtime and of a plain walk over the registry: which record a spawn
// takes, whether a spawn would wait for admission, whether a claim is refused and
// whom it marks (in which order, when observed), which chains a pass would resume
// and whether work still runs.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tideloom/event.h>
#include <tideloom/timeout.h>

#include "internal/operations.h"
#include "runtime_fixture.h"

using namespace runtime_test;

namespace {

struct reference {
  static std::size_t first_free() {
    const auto& registry = task_registry();
    for (std::size_t i = 0; i < registry.size(); ++i) {
      const task_t& r = *registry[i];
      if (!r.in_use && !r.prev && !r.next) return i;
    }
    return registry.size();
  }
  static bool would_wait(std::uint32_t groups) {
    for (const auto& r : task_registry()) {
      if (r->in_use && r->admitted && r->groups != groups) return true;
    }
    return false;
  }
  static bool counts(const task_t& r, std::uint32_t mask, const task_t* self) {
    return r.in_use && (!self || r.tree_id != self->tree_id) && (r.groups & mask) != 0;
  }
  static const task_t* refuser(std::uint32_t mask, std::int32_t priority, const task_t* self) {
    for (const auto& r : task_registry()) {
      if (counts(*r, mask, self) && r->priority > priority) return r.get();
    }
    return nullptr;
  }
  // Records a standing claim marks that were not marked before, in registry order.
  static std::vector<const task_t*> newly_marked(std::uint32_t mask, const task_t* self) {
    std::vector<const task_t*> marked;
    for (const auto& r : task_registry()) {
      if (counts(*r, mask, self) && !r->cancelled) marked.push_back(r.get());
    }
    return marked;
  }
  static std::vector<std::size_t> complete_tails() {
    std::vector<std::size_t> tails;
    const auto& registry = task_registry();
    for (std::size_t i = 0; i < registry.size(); ++i) {
      const task_t& tail = *registry[i];
      if (!tail.in_use || tail.next) continue;
      bool complete = true;
      for (const task_t* m = &tail; m; m = m->prev) complete = complete && (m->joined || m->finished);
      if (complete) tails.push_back(i);
    }
    return tails;
  }
  static bool any_in_thread() {
    return std::any_of(task_registry().begin(), task_registry().end(),
                       [](const auto& r) { return r->in_thread.load(); });
  }
};

std::vector<std::size_t> runtime_complete_tails() {
  std::vector<std::size_t> tails;
  for (std::size_t i = next_complete_tail(0); i != lowest_set::none; i = next_complete_tail(i + 1)) {
    tails.push_back(i);
  }
  return tails;
}

constexpr std::uint32_t masks[] = {0, 1, 2, 3};
constexpr std::int32_t priorities[] = {-1, 0, 1};

// Claims are asked for at most this many claimants in use besides none, spread
// over the registry, so that a step costs what the registry holds, not its square.
constexpr std::size_t claimants_asked = 24;

// The decisions are compared at every this many checks, the invariants at each.
std::size_t decisions_every = 1;
std::size_t checks_made = 0;

// The index's invariants and every side-effect-free decision, both ways, on the
// state as it stands.
void compare_decisions(const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(verify_index(), "");
  if (++checks_made % decisions_every != 0) return;
  ASSERT_EQ(counted_flag::any_set(), reference::any_in_thread());
  ASSERT_EQ(runtime_complete_tails(), reference::complete_tails());
  for (std::uint32_t groups : masks) {
    ASSERT_EQ(admission_would_wait(groups), reference::would_wait(groups)) << "groups " << groups;
    for (const bool cancelled : {false, true}) {
      task_t candidate;
      candidate.groups = groups;
      candidate.cancelled = cancelled;
      ASSERT_EQ(try_admit(candidate), cancelled || !reference::would_wait(groups));
    }
  }
  std::vector<const task_t*> in_use;
  for (const auto& r : task_registry()) {
    if (r->in_use) in_use.push_back(r.get());
  }
  std::vector<const task_t*> claimants{nullptr};
  const std::size_t stride = in_use.size() / claimants_asked + 1;
  for (std::size_t i = 0; i < in_use.size(); i += stride) claimants.push_back(in_use[i]);
  for (const task_t* self : claimants) {
    for (std::uint32_t mask : masks) {
      for (std::int32_t priority : priorities) {
        ASSERT_EQ(claim_refused(mask, priority, self),
                  reference::refuser(mask, priority, self) != nullptr)
            << "mask " << mask << ", priority " << priority;
      }
    }
  }
}

// Remembers what the runtime reports of claims, to hold it against the reference.
class claim_listener final : public task_observer {
 public:
  const task_t* refused_by = nullptr;
  std::vector<const task_t*> marked;
  void claimed(task_view, std::uint32_t, std::int32_t, task_view refuser) noexcept override {
    refused_by = record_of(refuser);
    marked.clear();
  }
  void marked_cancelled(task_view task, task_view, cancel_cause cause) noexcept override {
    if (cause == cancel_cause::claim) marked.push_back(record_of(task));
  }
};

claim_listener* listener = nullptr;

// A claim made on the running context, checked against what the reference foresaw.
void checked_claim(std::uint32_t mask, std::int32_t priority) {
  const task_t* const self = IsThreadAFiber() ? static_cast<task_t*>(GetFiberData()) : nullptr;
  const task_t* const refuser = reference::refuser(mask, priority, self);
  const auto foreseen = refuser ? std::vector<const task_t*>{} : reference::newly_marked(mask, self);
  std::vector<bool> before;
  for (const auto& r : task_registry()) before.push_back(r->cancelled);
  ASSERT_EQ(preempt(mask, priority), refuser == nullptr);
  const auto& registry = task_registry();
  for (std::size_t i = 0; i < registry.size(); ++i) {
    const bool foreseen_mark = std::find(foreseen.begin(), foreseen.end(), registry[i].get()) !=
                               foreseen.end();
    ASSERT_EQ(registry[i]->cancelled.load(), before[i] || foreseen_mark) << "record " << i;
  }
  if (listener) {
    ASSERT_EQ(listener->refused_by, refuser);
    ASSERT_EQ(listener->marked, foreseen);
  }
}

enum class place { bare, join, work, event_wait, ending };

struct driven_task {
  task_t* record = nullptr;
  place at = place::bare;
  std::function<void()> command;
  std::shared_ptr<gate> work_gate;
};

class random_driver {
 public:
  explicit random_driver(unsigned seed) : random_(seed) {}

  void step() {
    switch (pick(10)) {
      case 0:
      case 1:
        spawn_root();
        break;
      case 2:
        command_some([this](driven_task& t) { spawn_child_of(t); });
        break;
      case 3:
        // Half the joins are left at once by a deadline already due.
        command_some([this](driven_task& t) {
          t.at = place::join;
          if (pick(2)) {
            with_timeout(std::chrono::milliseconds{0}, [] { join(); });
          } else {
            join();
          }
        });
        break;
      case 4:
        command_some([](driven_task& t) {
          t.work_gate = std::make_shared<gate>();
          t.at = place::work;
          auto door = t.work_gate;
          run_blocking([door] { door->wait(); });
        });
        break;
      case 5:
        if (pick(2)) {
          checked_claim(masks[pick(4)], priorities[pick(3)]);
        } else {
          command_some([this](driven_task&) { checked_claim(masks[pick(4)], priorities[pick(3)]); });
        }
        break;
      case 6:
        finish_some_work();
        break;
      case 7:
        command_some(nullptr);
        break;
      case 8:
        command_some([this](driven_task& t) {
          t.at = place::event_wait;
          signal_.wait();
        });
        break;
      case 9:
        // The resumes are queued by the set: a reset at once strands nobody.
        signal_.set();
        signal_.reset();
        break;
    }
    dispatch_queued();
    compare_decisions("after a step");
  }

  // A task in use spawns `children` at once, each left parked by its body, every
  // eighth foreseen by the reference; a root is spawned first when no task could do it.
  void crowd(std::size_t children) {
    const auto spawn_children = [this, children](driven_task& parent) {
      if (reference::would_wait(parent.record->groups)) return;
      for (std::size_t i = 0; i < children && !::testing::Test::HasFatalFailure(); ++i) {
        spawn_child_of(parent, i % 8 == 0);
      }
    };
    if (!command_some(spawn_children)) {
      spawn_root();
      command_some(spawn_children);
    }
    dispatch_queued();
    compare_decisions("after a crowd");
  }

  void drain() {
    while (records_in_use() != 0) {
      for (auto& t : tasks_) {
        if (t->at == place::bare) resume_with(*t, nullptr);
      }
      for (auto& t : tasks_) {
        if (t->at == place::work) finish_work(*t);
      }
      signal_.set();
      signal_.reset();
      SendMessageW(get_fiber_window(), WM_TASK_SCHEDULE, 0, 0);
      dispatch_queued();
      compare_decisions("while draining");
    }
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::function<void()> body_for(driven_task& t) {
    return [&t] {
      t.record = current_task;
      for (;;) {
        t.at = place::bare;
        SwitchToFiber(t.record->return_fiber);
        auto command = std::move(t.command);
        t.command = nullptr;
        if (!command) break;
        try {
          command();
        } catch (...) {
          // A delivered cancellation; the task goes on, as a body that catches it would.
        }
        compare_decisions("on a task just back from a command");
      }
      t.at = place::ending;
    };
  }

  void expect_taken(driven_task& t, std::size_t foreseen) {
    ASSERT_NE(t.record, nullptr);
    ASSERT_EQ(t.record->index.position(), foreseen) << "spawn took another record";
  }

  void spawn_root() {
    const std::uint32_t groups = masks[1 + pick(3)];
    if (reference::would_wait(groups)) return;
    auto& t = *tasks_.emplace_back(std::make_unique<driven_task>());
    const std::size_t foreseen = reference::first_free();
    task_options_t{groups, priorities[pick(3)], false}.spawn(body_for(t));
    expect_taken(t, foreseen);
  }

  // With `foresee`, the reference first names the record and whether the spawn
  // would wait, at the cost of registry walks; without, the caller knows it would not.
  void spawn_child_of(driven_task& parent, bool foresee = true) {
    if (foresee && reference::would_wait(parent.record->groups)) return;
    auto& t = *tasks_.emplace_back(std::make_unique<driven_task>());
    const std::size_t foreseen = foresee ? reference::first_free() : 0;
    task_options_t{}.spawn(body_for(t));
    if (foresee) expect_taken(t, foreseen);
  }

  void resume_with(driven_task& t, std::function<void()> command) {
    t.command = std::move(command);
    enter_task(t.record);
  }

  // False when no task was parked to take the command.
  template <class Act>
  bool command_some(Act act) {
    std::vector<driven_task*> bare;
    for (auto& t : tasks_) {
      if (t->at == place::bare) bare.push_back(t.get());
    }
    if (bare.empty()) return false;
    driven_task& t = *bare[pick(bare.size())];
    if constexpr (std::is_same_v<Act, std::nullptr_t>) {
      resume_with(t, nullptr);
    } else {
      resume_with(t, [&t, act] { act(t); });
    }
    return true;
  }

  void finish_work(driven_task& t) {
    t.work_gate->open();
    pump_until([&t] { return t.at != place::work; });
  }

  void finish_some_work() {
    std::vector<driven_task*> working;
    for (auto& t : tasks_) {
      if (t->at == place::work) working.push_back(t.get());
    }
    if (!working.empty()) finish_work(*working[pick(working.size())]);
  }

  std::mt19937 random_;
  std::vector<std::unique_ptr<driven_task>> tasks_;
  event signal_;
};

// Installs `observer`, or none for null, as the runtime's and the checks' listener.
void observe(claim_listener* observer) {
  listener = observer;
  installed_task_observer = observer;
}

unsigned first_seed() {
  const char* const seed_text = std::getenv("TIDELOOM_SEED");
  return seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 14;
}

class index_against_reference : public ::testing::TestWithParam<bool> {};

TEST_P(index_against_reference, agrees_on_every_decision_of_a_random_run) {
  claim_listener observer;
  if (GetParam()) observe(&observer);
  const unsigned seed = first_seed();
  for (unsigned run = 0; run < 4 && !::testing::Test::HasFatalFailure(); ++run) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed + run);
    random_driver driver{seed + run};
    for (int i = 0; i < 400 && !::testing::Test::HasFatalFailure(); ++i) driver.step();
    if (!::testing::Test::HasFatalFailure()) driver.drain();
  }
  observe(nullptr);
}

// Crowds of children take the registry past 4,096 records in use, so that every
// level of the index's sets is in play, and its records are reused crowd after
// crowd, with the observer coming and going between steps.
TEST(index_at_scale, agrees_past_4096_records_reused_with_the_observer_coming_and_going) {
  claim_listener observer;
  const unsigned seed = first_seed();
  decisions_every = 8;
  random_driver driver{seed};
  for (int round = 0; round < 2 && !::testing::Test::HasFatalFailure(); ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", round " << round);
    for (int crowd = 0; crowd < 3 && !::testing::Test::HasFatalFailure(); ++crowd) {
      driver.crowd(1400);
      for (int i = 0; i < 20 && !::testing::Test::HasFatalFailure(); ++i) {
        observe((crowd + i / 5) % 2 != 0 ? &observer : nullptr);
        driver.step();
      }
    }
    EXPECT_GT(task_registry().size(), 4096u);
    // Unobserved: a refused claim's report walks the registry, once per join here.
    observe(nullptr);
    if (!::testing::Test::HasFatalFailure()) driver.drain();
  }
  observe(nullptr);
  decisions_every = 1;
}

INSTANTIATE_TEST_SUITE_P(observed, index_against_reference, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& run) { return run.param ? "observed" : "unobserved"; });

}  // namespace
