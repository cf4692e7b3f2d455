#include "catalogue.h"

#include <cwchar>

namespace demo {

std::size_t kind_of(const std::function<void()>& body) {
  const auto* const function = body.target<void (*)()>();
  if (function == nullptr) return task_kinds.size();
  std::size_t kind = 0;
  while (kind < task_kinds.size() && task_kinds[kind].body != *function) ++kind;
  return kind;
}

std::wstring caption(const button& shown) {
  wchar_t text[260] = {};
  std::swprintf(text, 260, L"task %c, pri: %d", shown.letter, shown.options.priority);
  return text;
}

}  // namespace demo
