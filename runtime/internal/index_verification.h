// What index_verification.cpp defines: the index checked against the registry.
#pragma once

#include <string>

namespace tideloom {

// Recomputes every aggregate of the index from the registry (the invariants listed
// in task_index.h) and describes the first that disagrees; empty when all hold.
// Must be called while no index operation is under way: on the UI thread, or on
// another while the UI thread has settled idle in its message loop.
std::string verify_index();

}  // namespace tideloom
