/*
 * Each accessor reads straight through record_ with no null check, so a view must refer to a
 * record that still exists, and every call gives the value the record holds at that moment.
 */
#include "internal/record.h"

namespace tideloom {

std::int32_t task_view::tree() const noexcept { return record_->tree_id; }
std::uint32_t task_view::groups() const noexcept { return record_->groups; }
std::int32_t task_view::priority() const noexcept { return record_->priority; }
bool task_view::synchronous() const noexcept { return record_->synchronous; }
bool task_view::cancelled() const noexcept { return record_->cancelled; }
bool task_view::joined() const noexcept { return record_->joined; }
bool task_view::finished() const noexcept { return record_->finished; }

task_view this_task() noexcept { return view_of(running_task()); }

}  // namespace tideloom
