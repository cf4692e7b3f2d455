// What pool.cpp defines for the runtime: each record's fiber, of the chosen stack size.
#pragma once

#include "record.h"

namespace tideloom {

// Gives `record` a fiber of the chosen stack size; throws std::system_error, changing
// nothing, when none can be had. Under registry_lock.
void give_fiber(task_t& record);
// How many records hold a fiber now. UI thread, or under registry_lock.
std::size_t fibers_of_records() noexcept;
// Deletes the record's fiber, which must be neither running nor needed again.
void delete_fiber(task_t& record) noexcept;

}  // namespace tideloom
