// The raw mechanism under our fibers: a Boost.Context jump there and back, with
// none of the bookkeeping that SwitchToFiber adds on top.
#include <boost/context/detail/fcontext.hpp>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>

namespace {

namespace context = boost::context::detail;

constexpr std::size_t stack_size = std::size_t{64} << 10;

[[noreturn]] void bounce(context::transfer_t arrival) {
  for (;;) arrival = context::jump_fcontext(arrival.fctx, nullptr);
}

void BM_fcontext_round_trip(benchmark::State& state) {
  const auto stack = std::make_unique<unsigned char[]>(stack_size);
  context::fcontext_t peer = context::make_fcontext(stack.get() + stack_size, stack_size, bounce);
  for (auto _ : state) peer = context::jump_fcontext(peer, nullptr).fctx;
}
BENCHMARK(BM_fcontext_round_trip)->UseRealTime();

}  // namespace
