// Under Wine each fiber's stack costs the process two kernel memory mappings and
// each thread of blocking work about 2.3, and when the kernel refuses one past
// vm.max_map_count Wine ends the process instead of failing a call; real Windows
// has no such bound.
#pragma once

#include <cstddef>

namespace tideloom {

#ifdef _WIN32
// The most fibers the runtime makes: under Wine as many as vm.max_map_count leaves
// room for beside the rest of the process and some threads of blocking work; on
// real Windows no bound (SIZE_MAX).
std::size_t wine_fiber_limit();
// The mappings that fibers and threads of blocking work may spend together under
// Wine, counting each fiber as 2 and each thread as 3; SIZE_MAX on real Windows.
std::size_t wine_mappings_for_tasks();
// Throws std::system_error, as a failed CreateFiber does, when a fiber beside the
// `fibers` made already would pass wine_fiber_limit(), or the mappings beside the
// threads of blocking work that run now.
void refuse_a_fiber_past_wines_limit(std::size_t fibers);
// Whether a thread of blocking work beside the `fibers` made and the `threads`
// that run (the new one among them) stays within wine_mappings_for_tasks().
bool wine_has_room_for_threads(std::size_t fibers, std::size_t threads);
#else
inline void refuse_a_fiber_past_wines_limit(std::size_t) {}
inline bool wine_has_room_for_threads(std::size_t, std::size_t) { return true; }
#endif

}  // namespace tideloom
