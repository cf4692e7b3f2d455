// The price of the runtime's observer. With nobody observing, every call site is
// one branch on a global pointer that stays null, predicted not taken. Pairs: a
// bare call site beside no call site; a claim and a whole task life with no
// observer beside the same with an observer that does nothing.
#include <benchmark/benchmark.h>

#include "internal/operations.h"

using namespace tideloom;

namespace {

class ignoring_observer final : public task_observer {};

// Installs `observer` for one benchmark and takes it away after.
class observing {
 public:
  explicit observing(task_observer* observer) { installed_task_observer = observer; }
  ~observing() { installed_task_observer = nullptr; }
  observing(const observing&) = delete;
  observing& operator=(const observing&) = delete;
};

// The raw mechanism underneath: the work of a call site without the site.
void BM_no_call_site(benchmark::State& state) {
  task_t record;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&record);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_no_call_site);

// The same with a call site as the runtime has them; the clobber makes every
// pass load the pointer again, as the runtime does between decisions.
void BM_call_site_unobserved(benchmark::State& state) {
  task_t record;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&record);
    if (installed_task_observer) [[unlikely]] installed_task_observer->resumed(view_of(record));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_call_site_unobserved);

void claim(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(preempt(1, 0));
}

void BM_claim_unobserved(benchmark::State& state) { claim(state); }
BENCHMARK(BM_claim_unobserved);

void BM_claim_observed(benchmark::State& state) {
  ignoring_observer ignoring;
  const observing scope{&ignoring};
  claim(state);
}
BENCHMARK(BM_claim_observed);

constexpr task_options_t root_options{1, 0, false};

void task_life(benchmark::State& state) {
  for (auto _ : state) root_options.spawn([] {});
}

void BM_task_life_unobserved(benchmark::State& state) { task_life(state); }
BENCHMARK(BM_task_life_unobserved)->UseRealTime();

void BM_task_life_observed(benchmark::State& state) {
  ignoring_observer ignoring;
  const observing scope{&ignoring};
  task_life(state);
}
BENCHMARK(BM_task_life_observed)->UseRealTime();

}  // namespace
