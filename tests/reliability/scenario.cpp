#include "scenario.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "catalogue.h"
#include "in_use_probe.h"
#include "log_invariants.h"
#include "program_driver.h"
#include "registry_invariants.h"
#include "testing.h"

using namespace tideloom;

namespace reliability {

namespace {

using tideloom::harness::program_driver;

// Longest run of any task, and so the longest any task stays parked once nothing
// holds it back.
constexpr std::uint64_t longest_work_ms =
    std::max_element(demo::task_kinds.begin(), demo::task_kinds.end(),
                     [](const demo::task_kind& a, const demo::task_kind& b) {
                       return a.sleep_ms < b.sleep_ms;
                     })->sleep_ms;
constexpr std::size_t steps_remembered = 25;
constexpr std::size_t lines_shown = 30;

class scenario {
 public:
  explicit scenario(const scenario_options& options)
      : options_(options), random_(options.seed), fault_random_(~options.seed) {}

  scenario_result result() {
    std::string report = run();
    return {std::move(report), tideloom::harness::format_transcript(program_.lines())};
  }

 private:
  std::string run() {
    try {
      for (step_ = 0; step_ < options_.steps; ++step_) {
        take_random_step();
        if (check()) return report_;
      }
      step_ = options_.steps;
      if (options_.close_while_parked) return close_and_check();
      if (let_all_work_finish() || check_all_done()) return report_;
      return close_and_check();
    } catch (const std::exception& error) {
      fail({std::string("exception: ") + error.what()});
      return report_;
    }
  }

  void remember(std::string what) {
    if (trace_.size() == steps_remembered) trace_.pop_front();
    trace_.push_back("step " + std::to_string(step_) + " at " + std::to_string(program_.now()) +
                     " ms: " + std::move(what));
  }

  void click(std::size_t button) {
    program_.click(demo::buttons[button].letter);
    ++clicks_[button];
  }

  std::size_t any_button() { return pick(0, demo::buttons.size() - 1); }

  static std::string click_on(std::size_t button) {
    return std::string("click ") + static_cast<char>(demo::buttons[button].letter);
  }

  std::uint64_t pick(std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>{low, high}(random_);
  }

  void advance_by(std::uint64_t ms) { program_.advance_to(program_.now() + ms); }

  // The mask of the admitted tasks in use (they share one), or 0 when none is.
  static std::uint32_t admitted_mask() {
    for (const auto& record : task_registry()) {
      if (record->in_use && record->admitted) return record->groups;
    }
    return 0;
  }

  static bool a_spawn_waits() {
    const auto& registry = task_registry();
    return std::any_of(registry.begin(), registry.end(),
                       [](const auto& record) { return record->in_use && !record->admitted; });
  }

  // Now and then the next thread start fails, so that blocking work fails and its
  // task with it; drawn apart from the steps, so that a seed still takes the steps
  // it always took.
  void maybe_fail_a_thread_start() {
    if (std::uniform_int_distribution<int>{0, 49}(fault_random_) != 0) return;
    remember("the next thread start fails");
    tideloom::test_kit::fail_next_thread_starts(1);
  }

  void take_random_step() {
    maybe_fail_a_thread_start();
    const std::uint64_t kind = pick(0, 99);
    if (kind < 30) {
      const std::size_t button = any_button();
      remember(click_on(button));
      click(button);
    } else if (kind < 42) {
      click_while_a_spawn_waits();
    } else if (kind < 56) {
      const std::uint64_t ms = pick(0, 50);
      remember("advance " + std::to_string(ms) + " ms");
      advance_by(ms);
    } else if (kind < 72) {
      const auto deadline = tideloom::test_kit::next_deadline();
      remember("advance to the next deadline " + (deadline ? std::to_string(*deadline) : "(none)"));
      if (deadline) program_.advance_to(*deadline);
    } else if (kind < 92) {
      const std::uint64_t ms = pick(51, 2500);
      remember("advance " + std::to_string(ms) + " ms");
      advance_by(ms);
    } else {
      const std::uint64_t ms = pick(2501, 8000);
      remember("advance " + std::to_string(ms) + " ms");
      advance_by(ms);
    }
  }

  // A random button whose group is not `mask`; with nothing admitted (mask 0), one of
  // the first group's, so that a seed still picks what it always picked.
  std::size_t button_of_another_group(std::uint32_t mask) {
    const std::uint32_t avoided = mask == 0 ? demo::buttons.back().options.groups : mask;
    std::vector<std::size_t> others;
    for (std::size_t button = 0; button < demo::buttons.size(); ++button) {
      if (demo::buttons[button].options.groups != avoided) others.push_back(button);
    }
    return others[pick(0, others.size() - 1)];
  }

  // Makes a spawn wait, unless one already does, by clicking a button of the
  // group that is not admitted; then clicks into that wait.
  void click_while_a_spawn_waits() {
    std::string what;
    if (!a_spawn_waits()) {
      const std::size_t button = button_of_another_group(admitted_mask());
      what = click_on(button) + " to make it wait, then ";
      click(button);
    }
    const std::size_t button = any_button();
    remember(what + click_on(button) + (a_spawn_waits() ? " while a spawn waits" : ""));
    click(button);
  }

  // True, with the report written, when an invariant broke.
  bool check() {
    const std::size_t in_use = records_in_use();
    // Unobserved, no peak is seen between two steps, so the registry's size goes unchecked.
    std::vector<std::string> faults =
        registry_faults(probe_ ? probe_->peak(in_use) : task_registry().size());
    std::vector<std::string> log = log_.faults(program_.lines(), clicks_);
    faults.insert(faults.end(), log.begin(), log.end());
    std::vector<std::string> failed = failures_.faults(false);
    faults.insert(faults.end(), failed.begin(), failed.end());
    if (probe_) {
      if (std::string probed = probe_->faults(); !probed.empty()) faults.push_back(std::move(probed));
    }
    if (faults.empty()) return false;
    fail(faults);
    return true;
  }

  bool let_all_work_finish() {
    remember("let all work finish");
    // Each wake-up ends at least one sleep, and nothing new is clicked.
    for (int wake_ups = 0; const auto deadline = tideloom::test_kit::next_deadline(); ++wake_ups) {
      if (wake_ups > 1'000'000) {
        fail({"work is still being started after a million wake-ups"});
        return true;
      }
      program_.advance_to(*deadline);
      if (check()) return true;
    }
    advance_by(2 * longest_work_ms);
    return check();
  }

  bool check_all_done() {
    std::vector<std::string> faults;
    if (const std::size_t in_use = records_in_use(); in_use != 0) {
      faults.push_back(std::to_string(in_use) + " records still in use after all work ended");
    }
    if (tideloom::test_kit::live_background_threads() != 0) {
      faults.push_back("background threads still live after all work ended");
    }
    // Unobserved, no task is seen to end, so only the handler's own count is checked.
    std::vector<std::string> failed = failures_.faults(probe_ != nullptr);
    faults.insert(faults.end(), failed.begin(), failed.end());
    if (faults.empty()) return false;
    fail(faults);
    return true;
  }

  std::string close_and_check() {
    remember("close the window");
    const int exit_code = program_.close();
    if (exit_code != 0) fail({"the program exited with " + std::to_string(exit_code)});
    return report_;
  }

  void fail(const std::vector<std::string>& faults) {
    std::ostringstream out;
    out << "seed " << options_.seed << " broke at step " << step_ << " of " << options_.steps
        << (options_.close_while_parked ? " (closing while parked)" : "")
        << (options_.observed ? "" : " (without the observer)") << ":\n";
    for (const auto& fault : faults) out << "  " << fault << "\n";
    out << "last steps:\n";
    for (const auto& step : trace_) out << "  " << step << "\n";
    const auto& lines = program_.lines();
    const std::size_t first = lines.size() > lines_shown ? lines.size() - lines_shown : 0;
    out << "last log lines:\n"
        << tideloom::harness::format_transcript({lines.begin() + static_cast<std::ptrdiff_t>(first),
                                                 lines.end()})
        << "replay with TIDELOOM_SEED=" << options_.seed << " TIDELOOM_STEPS=" << options_.steps
        << "\n";
    report_ = out.str();
  }

  const scenario_options options_;
  std::mt19937_64 random_;
  std::mt19937_64 fault_random_;
  // Made before the program, so that its tasks report to them, and ended after it.
  failure_ledger failures_;
  std::unique_ptr<in_use_probe> probe_ =
      options_.observed ? std::make_unique<in_use_probe>(failures_) : nullptr;
  program_driver program_;
  log_checker log_;
  click_counts clicks_{};
  int step_ = 0;
  std::deque<std::string> trace_;
  std::string report_;
};

}  // namespace

scenario_result run_scenario(const scenario_options& options) { return scenario(options).result(); }

}  // namespace reliability
