// Instructions per operation under callgrind, the regression guard for the
// hot paths: wall time on a shared machine moves by up to 2 times from run to
// run, an instruction count by well under 1%. Run by scripts/bench_instructions.sh
// (valgrind --tool=callgrind --collect-atstart=no); collection is switched on
// only around the measured calls. Usage: instruction_counts OPERATION COUNT [PARKED].
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "joined_pair.h"
#include "task_to_its_end.h"
#include "parked_load.h"

using namespace tideloom;
using tideloom::bench::run_task_to_its_end;

namespace {

constexpr task_options_t root_options{1, 0, false};

void task_life(long count) {
  for (long i = 0; i < count; ++i) root_options.spawn([] {});
}

void joined_pair(long count) {
  for (long i = 0; i < count; ++i) bench::run_joined_pair();
}

void run_blocking_round_trip(long count) {
  run_task_to_its_end(root_options, [&] {
    for (long i = 0; i < count; ++i) run_blocking([] {});
  });
}

// Runs `operation` once unmeasured, so that records, the window and the thread's
// conversion are made, then `count` times measured.
template <class Operation>
void measure(Operation operation, long count) {
  operation(1);
  CALLGRIND_TOGGLE_COLLECT;
  operation(count);
  CALLGRIND_TOGGLE_COLLECT;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: instruction_counts task_life|joined_pair|run_blocking COUNT [PARKED]\n",
               stderr);
    return 2;
  }
  const std::string_view operation = argv[1];
  const long count = std::atol(argv[2]);
  if (argc > 3) bench::park_ours_until(static_cast<std::size_t>(std::atol(argv[3])));
  if (operation == "task_life") {
    measure(task_life, count);
  } else if (operation == "joined_pair") {
    measure(joined_pair, count);
  } else if (operation == "run_blocking") {
    measure(run_blocking_round_trip, count);
  } else {
    std::fprintf(stderr, "instruction_counts: unknown operation %s\n", argv[1]);
    return 2;
  }
  return 0;
}
