#include "internal.h"

task_observer* installed_task_observer = nullptr;

void task_observer::spawned(const task_t&, const task_t*) noexcept {}
void task_observer::waiting_for_admission(const task_t&) noexcept {}
void task_observer::admitted(const task_t&) noexcept {}
void task_observer::claimed(const task_t*, std::uint32_t, std::int32_t, const task_t*) noexcept {}
void task_observer::marked_cancelled(const task_t&, const task_t*, cancel_cause) noexcept {}
void task_observer::parked(const task_t&, park_reason) noexcept {}
void task_observer::resumed(const task_t&) noexcept {}
void task_observer::finished(const task_t&, bool) noexcept {}
