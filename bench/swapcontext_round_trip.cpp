// POSIX user contexts: the portable way to switch stacks, which also saves and
// restores the signal mask with a system call on every switch.
#include <ucontext.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <stdexcept>

namespace {

constexpr std::size_t stack_size = std::size_t{64} << 10;

ucontext_t caller_context;
ucontext_t peer_context;

void bounce() {
  for (;;) swapcontext(&peer_context, &caller_context);
}

void BM_swapcontext_round_trip(benchmark::State& state) {
  const auto stack = std::make_unique<unsigned char[]>(stack_size);
  if (getcontext(&peer_context) != 0) throw std::runtime_error("getcontext failed");
  peer_context.uc_stack.ss_sp = stack.get();
  peer_context.uc_stack.ss_size = stack_size;
  peer_context.uc_link = nullptr;
  makecontext(&peer_context, bounce, 0);
  for (auto _ : state) swapcontext(&caller_context, &peer_context);
}
BENCHMARK(BM_swapcontext_round_trip)->UseRealTime();

}  // namespace
