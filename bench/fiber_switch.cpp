// Our SwitchToFiber there and back between the converted thread and one fiber.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "internal/operations.h"

namespace {

[[noreturn]] void WINAPI bounce(LPVOID caller) {
  for (;;) SwitchToFiber(caller);
}

void BM_fiber_switch_round_trip(benchmark::State& state) {
  LPVOID const caller = ConvertThreadToFiber(nullptr);
  if (!caller) throw std::runtime_error("ConvertThreadToFiber failed");
  LPVOID const peer = CreateFiber(0, bounce, caller);
  if (!peer) throw std::runtime_error("CreateFiber failed");
  // Opaque to the compiler, as the context that each raw jump returns is, so that
  // this loop keeps one call site as the raw one does: a loop duplicated around
  // two sites gives the indirect jump back a pattern the raw loop never has.
  LPVOID target = peer;
  for (auto _ : state) {
    SwitchToFiber(target);
    benchmark::DoNotOptimize(target);
  }
  DeleteFiber(peer);
  ConvertFiberToThread();
}
BENCHMARK(BM_fiber_switch_round_trip)->UseRealTime();

}  // namespace
