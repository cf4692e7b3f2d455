// The pool of task records and their fiber stacks: the stack size they are made
// with, and giving back the stacks of free records that a program no longer needs.
#pragma once

#include <cstddef>

namespace tideloom {

// The size reserved for each task's stack unless a program chooses another.
inline constexpr std::size_t default_task_stack_size = std::size_t{1} << 20;
// The smallest stack a program may choose.
inline constexpr std::size_t minimum_task_stack_size = std::size_t{64} << 10;

// Chooses the size reserved for the stack of every task record made from now on;
// the system rounds it up to its granularity. Must be called before the first
// spawn: std::logic_error once a record exists, std::invalid_argument below
// minimum_task_stack_size. Either changes nothing.
void set_task_stack_size(std::size_t bytes);
// The size reserved for each task's stack.
std::size_t task_stack_size() noexcept;

// Gives back the fiber and stack of every free record beyond the first `keep`
// free ones that still have theirs (those that spawns take first), and returns how
// many it gave back. The records themselves stay, so that handles and views of
// their past tasks stay safely stale; a spawn that takes one makes a stack again.
// Must be called on the UI thread (std::logic_error elsewhere once the first spawn
// has fixed it) and not from inside an observer event (std::logic_error).
std::size_t trim_task_pool(std::size_t keep);

}  // namespace tideloom
