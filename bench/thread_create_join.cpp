// What a task would cost if every task were a thread of its own.
#include <benchmark/benchmark.h>

#include <thread>

namespace {

void BM_thread_create_join(benchmark::State& state) {
  for (auto _ : state) std::thread([] {}).join();
}
BENCHMARK(BM_thread_create_join)->UseRealTime();

}  // namespace
