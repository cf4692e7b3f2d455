// One seeded, reproducible run of the real program on the test clock: random
// clicks, clicks while a spawn waits for admission and passes of virtual time,
// with every invariant checked after each step; then all work is let finish,
// checked, and the window closed.
#pragma once

#include <cstdint>
#include <string>

namespace reliability {

struct scenario_options {
  std::uint64_t seed = 0;
  int steps = 2000;
  // Close the window right after the last step, with tasks still parked, instead
  // of letting all work finish first; then only a clean exit is checked.
  bool close_while_parked = false;
};

// Empty when every invariant held; otherwise what broke, where, and how to
// replay it. The program's state is process-wide: one run per process.
std::string run_scenario(const scenario_options& options);

}  // namespace reliability
