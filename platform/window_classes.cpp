/*
 * Keeps one process-wide table from case-folded class names to window classes, filled with the
 * built-in controls as it is constructed. Registration adds an entry and returns its new atom;
 * lookup accepts a name or an atom. Both take the table's mutex, and lookup returns a copy, so its
 * result stays usable after the mutex is released.
 */
#include "window_classes.h"

#include <map>
#include <mutex>

#include "controls.h"
#include "out_of_memory.h"

namespace tideloom::platform {
namespace {

// Class names are case-insensitive; folding ASCII is enough for names we see.
std::wstring fold_case(std::wstring_view name) {
  std::wstring key(name);
  for (wchar_t& c : key) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return key;
}

// Names below this value are atoms rather than pointers to text.
constexpr std::uintptr_t atom_limit = 0x10000;

struct class_table {
  std::mutex mutex;
  std::map<std::wstring, window_class> by_key;
  ATOM next_atom = 0xC000;

  // Refuses a name whose folded form is taken: once "Edit" is in, "EDIT" fails and uses up no
  // atom. Callers hold `mutex`, except the constructor, whose table no other thread can reach yet.
  bool add(window_class entry) {
    std::wstring key = fold_case(entry.name);
    if (by_key.count(key) != 0) return false;
    entry.atom = next_atom++;
    by_key.emplace(std::move(key), std::move(entry));
    return true;
  }

  class_table() {
    for (window_class& builtin : builtin_control_classes()) add(std::move(builtin));
  }
};

class_table& classes() {
  static auto& instance = *new class_table;
  return instance;
}

}  // namespace

std::optional<window_class> find_window_class(LPCWSTR name) {
  if (name == nullptr) return std::nullopt;
  auto& table = classes();
  std::lock_guard lock(table.mutex);
  const auto raw = reinterpret_cast<std::uintptr_t>(name);
  if (raw < atom_limit) {
    // The map is ordered by name, so finding an atom means walking it.
    for (const auto& [key, entry] : table.by_key) {
      if (entry.atom == raw) return entry;
    }
    return std::nullopt;
  }
  const auto found = table.by_key.find(fold_case(name));
  if (found == table.by_key.end()) return std::nullopt;
  return found->second;
}

}  // namespace tideloom::platform

ATOM RegisterClassW(const WNDCLASSW* description) {
  using namespace tideloom::platform;
  if (description == nullptr || description->lpfnWndProc == nullptr) return 0;
  const LPCWSTR name = description->lpszClassName;
  // The atom test must come before `*name`, since a value below the limit is no address to read
  // from.
  if (name == nullptr || reinterpret_cast<std::uintptr_t>(name) < atom_limit || *name == L'\0')
    return 0;
  return out_of_memory_as(ATOM{0}, [&]() -> ATOM {
    auto& table = classes();
    std::lock_guard lock(table.mutex);
    if (!table.add({name, description->lpfnWndProc, description->style, 0})) return 0;
    return table.by_key.at(fold_case(name)).atom;
  });
}
