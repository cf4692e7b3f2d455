// The runtime itself under random programs on the test clock: trees of tasks that
// wait on events set from the UI thread and from blocking work, park inside
// timeouts, yield, sleep until a time, take results from blocking work and cancel
// tasks through handles taken before admission. Each seed runs in a process of its
// own, three times: twice bare and once with an observer installed, and the three
// transcripts must be one. TIDELOOM_PROGRAM_SEEDS and TIDELOOM_FIRST_SEED size the
// run; TIDELOOM_SEED replays one seed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tideloom/blocking_result.h>
#include <tideloom/event.h>
#include <tideloom/timeout.h>
#include <tideloom/yield.h>

#include "message_loop.h"
#include "registry_invariants.h"
#include "seed_runner.h"
#include "testing.h"

namespace {

using namespace tideloom;
using namespace std::chrono_literals;
using tideloom::test_support::pump_until;

// Each object a body owns notes its one construction and its one destruction.
struct ledger {
  std::vector<int> destroyed;
  int twice = 0;
  int never() const {
    int count = 0;
    for (const int times : destroyed) count += times == 0;
    return count;
  }
};

struct owned {
  ledger& book;
  std::size_t id;
  explicit owned(ledger& l) : book(l), id(l.destroyed.size()) { book.destroyed.push_back(0); }
  owned(const owned&) = delete;
  ~owned() {
    if (book.destroyed[id]++ != 0) ++book.twice;
  }
};

struct hears_everything : task_observer {
  int heard = 0;
  void spawned(task_view, task_view) noexcept override { ++heard; }
  void parked(task_view, park_reason) noexcept override { ++heard; }
  void resumed(task_view) noexcept override { ++heard; }
  void finished(task_view, bool) noexcept override { ++heard; }
  void marked_cancelled(task_view, task_view, cancel_cause) noexcept override { ++heard; }
};

constexpr UINT deferred_call = WM_APP + 7;

LRESULT deferred_call_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == deferred_call) {
    std::unique_ptr<std::function<void()>>{reinterpret_cast<std::function<void()>*>(lparam)}->operator()();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs `call` from the UI thread's loop once the messages queued before it are done.
void later(std::function<void()> call) {
  static HWND const window = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = deferred_call_proc;
    window_class.lpszClassName = L"random_program_t";
    RegisterClassW(&window_class);
    return CreateWindowExW(0, L"random_program_t", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
  }();
  PostMessageW(window, deferred_call, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(call))));
}

// Blocking work sleeps on the test clock before it posts, so it posts only once
// woken while the process has settled: a thread that posted at once would race the
// UI thread's own posts in real time, and the queue's order would be the real one.
void off_the_beat() { Sleep(5); }

std::string cause_name(cancel_cause cause) { return std::to_string(static_cast<int>(cause)); }

// One run of a seed's program: what it did, line by line, with virtual times
// counted from the run's start.
class program_run {
 public:
  program_run(std::uint64_t seed, ledger& book) : random_(seed), book_(book) {}

  void start() {
    begun_ = tideloom::test_kit::now_ms();
    task_options_t{0, 0, false}.spawn([this] { body("r", 0); });
  }
  const std::string& transcript() const { return transcript_; }
  int late_deadlines() const { return late_deadlines_; }
  int wrong_results() const { return wrong_results_; }

 private:
  int pick(int below) { return std::uniform_int_distribution<int>{0, below - 1}(random_); }
  std::chrono::milliseconds some_ms() { return std::chrono::milliseconds{10 * pick(4)}; }

  void note(const std::string& who, const std::string& what) {
    transcript_ += std::to_string(tideloom::test_kit::now_ms() - begun_) + " " + who + " " + what + "\n";
  }

  // A task's body: a few random steps, every cancel_t noted on its way out.
  void body(const std::string& who, int depth) {
    const owned mine{book_};
    try {
      for (int steps = depth == 0 ? 12 : 1 + pick(6); steps > 0; --steps) step(who, depth);
      note(who, "ends");
    } catch (const cancel_t& cancel) {
      // Outside every scope, a timeout is one that outlived its scope.
      if (cancel.reason().cause == cancel_cause::timeout) ++late_deadlines_;
      note(who, std::string("cancelled by ") + cause_name(cancel.reason().cause));
      throw;
    }
  }

  void step(const std::string& who, int depth) {
    switch (pick(depth < 3 ? 10 : 7)) {
      case 0:
        sleep_for(some_ms());
        note(who, "slept");
        break;
      case 1:
        sleep_until(std::chrono::steady_clock::now() + some_ms());
        note(who, "slept until");
        break;
      case 2:
        yield();
        note(who, "yielded");
        break;
      case 3: {
        const bool set = shared_.wait_for(some_ms());
        note(who, set ? "saw the event" : "waited in vain");
        break;
      }
      case 4:
        if (pick(2) == 0) {
          shared_.set();
          note(who, "set the event");
        } else {
          // From blocking work, a thread of its own.
          run_blocking([this] {
            off_the_beat();
            shared_.set();
          });
          note(who, "set the event from a thread");
        }
        if (pick(2) == 0) shared_.reset();
        break;
      case 5: {
        const int asked = pick(100);
        const int got = run_blocking([asked] {
          off_the_beat();
          return asked;
        });
        auto boxed = run_blocking([asked] {
          off_the_beat();
          return std::make_unique<int>(asked);
        });
        if (got != asked || !boxed || *boxed != asked) ++wrong_results_;
        note(who, "got " + std::to_string(got));
        break;
      }
      case 6: {
        const auto limit = some_ms();
        const bool ended = with_timeout(limit, [&] {
          const owned scoped{book_};
          for (int parks = 1 + pick(2); parks > 0; --parks) step(who, 2);
        });
        note(who, ended ? "scope ended" : "scope timed out");
        break;
      }
      case 7:
      case 8:
      case 9: {
        const std::string child = who + "." + std::to_string(children_++);
        task_options_t options{static_cast<std::uint32_t>(pick(3)), pick(2), false};
        auto slot = std::make_shared<task_handle>();
        options.handle_out = slot.get();
        // Comes from a later message, so it may meet the child waiting for
        // admission, running or ended.
        if (pick(4) == 0) later([slot] { slot->cancel(); });
        options.spawn([this, child, depth] { body(child, depth + 1); });
        if (pick(2) == 0) join();
        note(who, "spawned " + child);
        break;
      }
    }
  }

  std::mt19937_64 random_;
  ledger& book_;
  event shared_;
  std::uint64_t begun_ = 0;
  int children_ = 0;
  std::string transcript_;
  int late_deadlines_ = 0;
  int wrong_results_ = 0;
};

// Three runs of the seed's program, the last with an observer; empty when every
// invariant held after every step.
std::string run_program(std::uint64_t seed) {
  constexpr int runs = 3;
  constexpr std::uint64_t longest_ms = 200'000;
  tideloom::test_kit::use_test_clock();
  ledger book;
  std::vector<std::unique_ptr<program_run>> done_runs;
  std::atomic<bool> finished{false};
  hears_everything observer;
  std::thread ui([&] {
    for (int run = 0; run < runs; ++run) {
      if (run == runs - 1) installed_task_observer = &observer;
      auto program = std::make_unique<program_run>(seed, book);
      program->start();
      pump_until([] { return reliability::records_in_use() == 0; });
      installed_task_observer = nullptr;
      done_runs.push_back(std::move(program));
    }
    finished = true;
  });
  std::ostringstream report;
  while (!finished && tideloom::test_kit::now_ms() < longest_ms) {
    tideloom::test_kit::advance_to(tideloom::test_kit::now_ms() + 10);
    if (finished) break;
    if (const std::string index = verify_index(); !index.empty()) report << "the index: " << index << "\n";
    if (tideloom::test_support::broken_chain_links() != 0) report << "a chain is broken\n";
    if (book.twice != 0) report << "an owned object was destroyed twice\n";
    if (!report.str().empty()) {
      report << "at " << tideloom::test_kit::now_ms() << " ms\n";
      break;
    }
  }
  if (!finished) {
    if (report.str().empty()) report << "the program had not ended at " << tideloom::test_kit::now_ms() << " ms\n";
    // The UI thread is left parked: the child ends with this report.
    ui.detach();
    return "seed " + std::to_string(seed) + ":\n" + report.str();
  }
  ui.join();
  if (book.never() != 0) report << book.never() << " owned objects never destroyed\n";
  if (reliability::records_in_use() != 0) report << reliability::records_in_use() << " records left in use\n";
  for (const auto& program : done_runs) {
    if (program->late_deadlines() != 0) report << "a deadline fired after its scope returned\n";
    if (program->wrong_results() != 0) report << "blocking work returned a wrong result\n";
    if (program->transcript() != done_runs.front()->transcript()) {
      report << "the runs differ; the first:\n" << done_runs.front()->transcript() << "another:\n"
             << program->transcript();
      break;
    }
  }
  if (observer.heard == 0) report << "the observer heard nothing\n";
  if (report.str().empty()) return {};
  return "seed " + std::to_string(seed) + " (replay: TIDELOOM_SEED=" + std::to_string(seed) + "):\n" + report.str();
}

std::uint64_t from_environment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

}  // namespace

TEST(random_programs, keep_every_invariant_and_give_one_transcript_per_seed) {
  reliability::seed_batch batch;
  if (const char* replay = std::getenv("TIDELOOM_SEED"); replay != nullptr && *replay != '\0') {
    batch.first_seed = from_environment("TIDELOOM_SEED", 1);
  } else {
    batch.first_seed = from_environment("TIDELOOM_FIRST_SEED", 1);
    batch.count = from_environment("TIDELOOM_PROGRAM_SEEDS", 1000);
  }
  batch.parallel = static_cast<unsigned>(from_environment("TIDELOOM_JOBS", 4));
  batch.timeout_seconds = 120;
  const auto failures = reliability::run_seeds(batch, run_program);
  for (const auto& failure : failures) ADD_FAILURE() << failure.report;
}
