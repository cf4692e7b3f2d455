/*
 * Keeps a chosen number of idle tasks and Boost fibers parked while other work is measured. Each
 * side remembers its count, so a call starts only the difference, and asking for fewer throws.
 * Releasing ends the fibers; the tasks stay parked.
 */
#include "parked_load.h"

#include <boost/fiber/all.hpp>

#include <memory>
#include <stdexcept>

#include "internal/operations.h"

using namespace tideloom;

namespace tideloom::bench {

namespace {

// Our parked tree: the root spawns what it is asked for each time it is entered.
struct parked_tree {
  task_t* root = nullptr;
  std::size_t tasks = 0;
  std::size_t children_wanted = 0;
};

parked_tree& ours() {
  static auto& tree = *new parked_tree;
  return tree;
}

struct parked_fibers {
  boost::fibers::mutex mutex;
  boost::fibers::condition_variable never;
  std::size_t waiting = 0;
  bool released = false;
};

parked_fibers& peers() {
  static auto& fibers = *new parked_fibers;
  return fibers;
}

}  // namespace

void park_ours_until(std::size_t tasks) {
  parked_tree& tree = ours();
  if (tasks < tree.tasks) throw std::logic_error("parked tasks only grow");
  if (tasks == tree.tasks) return;
  if (!tree.root) {
    task_options_t{1, 0, false}.spawn([&tree] {
      tree.root = current_task;
      for (;;) {
        // Returns control to whoever entered the root; the next enter_task resumes here with
        // children_wanted set.
        SwitchToFiber(tree.root->return_fiber);
        for (; tree.children_wanted > 0; --tree.children_wanted) {
          task_options_t{}.spawn([] { join(); });
        }
      }
    });
    tree.tasks = 1;
  }
  // The root counts as one task: a first request for 100 spawns 99 children, a later one for 10000
  // adds 9900.
  tree.children_wanted = tasks - tree.tasks;
  enter_task(tree.root);
  tree.tasks = tasks;
}

void park_peers_until(std::size_t fibers) {
  parked_fibers& parked = peers();
  if (fibers < parked.waiting) throw std::logic_error("parked fibers only grow");
  while (parked.waiting < fibers) {
    boost::fibers::fiber([&parked] {
      std::unique_lock lock{parked.mutex};
      ++parked.waiting;
      parked.never.wait(lock, [&parked] { return parked.released; });
      --parked.waiting;
    }).detach();
    // Lets the new fiber run up to its wait, which raises the count this loop tests.
    boost::this_fiber::yield();
  }
}

// Must come last: released stays true, so fibers started afterwards would not park.
void release_peers() {
  parked_fibers& parked = peers();
  {
    std::unique_lock lock{parked.mutex};
    parked.released = true;
  }
  parked.never.notify_all();
  while (parked.waiting > 0) boost::this_fiber::yield();
}

}  // namespace tideloom::bench
