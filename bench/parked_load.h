// Brings each runtime of the growth groups to N tasks parked that no measured call
// touches: for ours, one root parked outside any join and N - 1 of its children
// parked in join, so that no pass may resume them and no blocking work runs; for
// the peer, N fibers waiting on a condition variable. Counts only grow, so the
// rows must come in ascending order of N.
#pragma once

#include <cstddef>

namespace tideloom::bench {

void park_ours_until(std::size_t tasks);
void park_peers_until(std::size_t fibers);
// Lets the parked fibers end, as the peer's scheduler waits for every fiber at
// the thread's exit. Must be called before main returns.
void release_peers();

}  // namespace tideloom::bench
