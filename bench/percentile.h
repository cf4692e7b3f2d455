// The value below which `fraction` of the samples lie, for the figures of lateness
// that the benchmarks and the Windows face's timing program print.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tideloom::bench {

// The sample at `fraction` (0 to 1) of the sorted samples; 0 for none.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace tideloom::bench
