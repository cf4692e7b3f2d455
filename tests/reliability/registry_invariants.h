// What must hold of the task registry and the layer's live objects whenever the
// program has settled: the UI thread idle in its message loop, every background
// thread asleep on the test clock. Only then may another thread read the records.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "registry_probe.h"
#include "internal/operations.h"

namespace reliability {

using tideloom::test_support::records_in_use;

// Every broken fact of the settled registry and of the runtime's index of it, one
// line each; empty when all hold.
// `peak_in_use` is the largest number of records seen in use at once so far.
std::vector<std::string> registry_faults(std::size_t peak_in_use);

}  // namespace reliability
