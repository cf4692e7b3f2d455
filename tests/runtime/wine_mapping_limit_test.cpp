// Under Wine, fibers and the threads of blocking work spend the same kernel
// mappings, and past vm.max_map_count Wine ends the process: the runtime refuses
// the thread start that would need more, and the task meets that as failed work.
#include <system_error>

#include "runtime_fixture.h"
#include "internal/wine_fiber_limit.h"

using namespace runtime_test;

#ifdef _WIN32
// 25,000 parked fibers and 4,000 workers once ended the process. The fibers are
// made first, so that the workers reuse them and only their threads are new.
TEST_F(runtime_fixture, under_wine_workers_beside_parked_fibers_stop_at_the_mapping_limit) {
  if (wine_fiber_limit() == SIZE_MAX) GTEST_SKIP() << "real Windows bounds threads by memory alone";
  const std::size_t fibers = wine_fiber_limit() / 30 * 29;
  spawn_root(1, 0, [fibers] {
    for (std::size_t i = 1; i < fibers; ++i) task_options_t{}.spawn([] {});
  });
  pump_until_all_ended();
  ASSERT_EQ(task_registry().size(), fibers);
  const std::size_t parked = fibers / 29 * 25;
  gate door;
  std::string refusal;
  std::size_t threads_at_refusal = 0;
  spawn_root(1, 0, [&] {
    for (std::size_t i = 1; i < parked; ++i) task_options_t{}.spawn([] { join(); });
    while (refusal.empty()) {
      task_options_t{}.spawn([&] {
        try {
          run_blocking(door.work());
        } catch (const std::system_error& error) {
          refusal = error.what();
          threads_at_refusal = live_blocking_threads();
        }
      });
    }
    door.open();
    join();
  });
  pump_until_all_ended();
  EXPECT_NE(refusal.find("_beginthreadex refused"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("vm.max_map_count"), std::string::npos) << refusal;
  // Refused only at the bound: one more thread would pass it, the ones running do not.
  EXPECT_EQ(task_registry().size(), fibers) << "no fiber was made past the first ones";
  const std::size_t spent = 2 * fibers + 3 * threads_at_refusal;
  EXPECT_LE(spent, wine_mappings_for_tasks());
  EXPECT_GT(spent + 3, wine_mappings_for_tasks());
  bool ran = false;
  spawn_root(1, 0, [&] { run_blocking([&] { ran = true; }); });
  pump_until_all_ended();
  EXPECT_TRUE(ran) << "the threads that ended left their room to the next";
}
#endif
