// What a test reads of the runtime's registry from outside it.
#pragma once

#include <chrono>
#include <cstddef>

namespace tideloom::test_support {

// Records of the registry in use now. Must be called on the UI thread, or while
// the program has settled.
std::size_t records_in_use();
// Records the registry holds, free or in use; the same conditions.
std::size_t records_made();
// Links of the chains that break their shape: a free record still linked, a
// neighbour that is free or does not point back. The same conditions.
std::size_t broken_chain_links();

// True when another thread can take and release registry_lock within `timeout`;
// a thread that cannot is left behind, blocked, rather than hang the test.
bool registry_lock_free(std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tideloom::test_support
