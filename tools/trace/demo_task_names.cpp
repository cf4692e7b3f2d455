#include "demo_task_names.h"

#include "demo.h"

namespace tideloom::trace {

namespace {

struct named_body {
  void (*body)();
  const char* name;
};

constexpr named_body demo_bodies[] = {
    {task_a, "A"},     {task_b, "B"},       {task_bb, "BB"},   {task_c, "C"},
    {task_d, "D"},     {task_e, "E"},       {task_ee, "EE"},   {task_eee, "EEE"},
    {task_ee2, "EE2"}, {task_f, "F"},
};

}  // namespace

std::string demo_task_name(const task_t& task) {
  if (const auto* const body = task.body.target<void (*)()>()) {
    for (const named_body& known : demo_bodies) {
      if (known.body == *body) return known.name;
    }
  }
  return "task";
}

}  // namespace tideloom::trace
