// Runs many seeds of a scenario whose state is process-wide: each seed in a
// child process forked from this one, several at once. Must be called from a
// process that has started no runtime and no other thread, so that every child
// begins from a clean copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reliability {

struct seed_failure {
  std::uint64_t seed;
  // The child's report, or how it ended when it wrote none (a crash, a hang).
  std::string report;
};

struct seed_batch {
  std::uint64_t first_seed = 1;
  std::uint64_t count = 1;
  unsigned parallel = 1;
  // A child still running after this long is killed and counted as hung.
  unsigned timeout_seconds = 120;
};

// `run` is called in the child with its seed and returns its report, empty when
// the seed passed. The child then exits normally, so that exit-time clean-up runs too.
std::vector<seed_failure> run_seeds(const seed_batch& batch,
                                    const std::function<std::string(std::uint64_t)>& run);

// Calls `run` in a child forked from this process and returns what it returned,
// for a second run of a seed inside the child of run_seeds. Must be called before
// this process starts a runtime or a thread; throws std::runtime_error when the
// child ends any other way, as when it crashes or runs past `timeout_seconds`.
std::string output_of_a_child(const std::function<std::string()>& run, unsigned timeout_seconds);

}  // namespace reliability
