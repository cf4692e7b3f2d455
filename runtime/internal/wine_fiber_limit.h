// Under Wine each fiber's stack costs the process two kernel memory mappings, and
// when the kernel refuses one past vm.max_map_count Wine ends the process instead
// of failing a call; real Windows has no such bound.
#pragma once

#include <cstddef>

namespace tideloom {

#ifdef _WIN32
// The most fibers the runtime makes: under Wine as many as vm.max_map_count leaves
// room for beside the rest of the process; on real Windows no bound (SIZE_MAX).
std::size_t wine_fiber_limit();
// Throws std::system_error, as a failed CreateFiber does, when a fiber beside the
// `fibers` made already would pass wine_fiber_limit().
void refuse_a_fiber_past_wines_limit(std::size_t fibers);
#else
inline void refuse_a_fiber_past_wines_limit(std::size_t) {}
#endif

}  // namespace tideloom
