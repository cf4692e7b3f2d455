/*
 * Finds a task body's catalogue index and builds the column labels.
 */
#include "catalogue.h"

namespace demo {

std::size_t kind_of(const std::function<void()>& body) {
  // Null when the function holds a lambda or nothing, not a plain function pointer.
  const auto* const function = body.target<void (*)()>();
  if (function == nullptr) return task_kinds.size();
  std::size_t kind = 0;
  while (kind < task_kinds.size() && task_kinds[kind].body != *function) ++kind;
  return kind;
}

std::wstring group_label(std::size_t column) {
  return L"group: " + std::to_wstring(group_columns[column]);
}

}  // namespace demo
