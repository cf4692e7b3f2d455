/*
 * Finds the task's body in the demo's table of kinds and copies its wide name one character at a
 * time, cast to char.
 */
#include "demo_task_names.h"

#include "catalogue.h"
#include "internal/record.h"

namespace tideloom::trace {

std::string demo_task_name(task_view task) {
  const std::size_t kind = demo::kind_of(record_of(task)->body);
  if (kind == demo::task_kinds.size()) return "task";
  std::string name;
  for (const wchar_t* c = demo::task_kinds[kind].name; *c; ++c) name += static_cast<char>(*c);
  return name;
}

}  // namespace tideloom::trace
