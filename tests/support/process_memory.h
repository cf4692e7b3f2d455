// What the kernel says this process holds: resident memory and its mappings.
#pragma once

#include <cstddef>

namespace tideloom::test_support {

struct memory_use {
  std::size_t resident_bytes;
  std::size_t virtual_bytes;
  std::size_t mappings;
};

// Reads /proc/self/statm and /proc/self/maps without touching the heap, so the
// reading itself does not move the figures it reads.
memory_use read_memory_use();

}  // namespace tideloom::test_support
