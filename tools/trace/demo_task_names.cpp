#include "demo_task_names.h"

#include "catalogue.h"

namespace tideloom::trace {

std::string demo_task_name(const task_t& task) {
  const std::size_t kind = demo::kind_of(task);
  if (kind == demo::task_kinds.size()) return "task";
  std::string name;
  for (const wchar_t* c = demo::task_kinds[kind].name; *c; ++c) name += static_cast<char>(*c);
  return name;
}

}  // namespace tideloom::trace
