/*
 * Looks windows up by class, text or id in the shared window table, holding its mutex for the
 * whole search. FindWindowW is the top-level case of FindWindowExW, which walks either the
 * parentless records or one parent's children; GetDlgItem looks at direct children only.
 */
#include <mutex>
#include <string_view>

#include "window_table.h"

using namespace tideloom::platform;

namespace {

bool matches(const window_record& record, LPCWSTR class_name, LPCWSTR window_name) {
  if (record.being_destroyed) return false;
  if (class_name != nullptr && record.class_name != std::wstring_view(class_name)) return false;
  // A null name accepts anything, while an empty one accepts only empty text.
  return window_name == nullptr || record.text == std::wstring_view(window_name);
}

}  // namespace

HWND FindWindowExW(HWND parent, HWND after, LPCWSTR class_name, LPCWSTR window_name) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  // The search starts behind `after`, which is itself skipped: with children A, B, C and `after` =
  // A, B is the first one tested. An `after` that is never met yields null.
  bool passed = after == nullptr;
  HWND found = nullptr;
  auto consider = [&](HWND window, const window_record& record) {
    if (found != nullptr) return;
    if (!passed) {
      passed = window == after;
      return;
    }
    if (matches(record, class_name, window_name)) found = window;
  };
  if (parent == nullptr) {
    table.windows.for_each([&](std::uintptr_t key, const window_record& record) {
      if (record.parent == nullptr) consider(to_hwnd(key), record);
    });
    return found;
  }
  const window_record* above = table.find(parent);
  if (above == nullptr) return nullptr;
  for (HWND child : above->children) {
    if (const window_record* record = table.find(child)) consider(child, *record);
  }
  return found;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  return FindWindowExW(nullptr, nullptr, class_name, window_name);
}

HWND GetDlgItem(HWND dialog, int id) {
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  const window_record* above = table.find(dialog);
  if (above == nullptr) return nullptr;
  for (HWND child : above->children) {
    const window_record* record = table.find(child);
    if (record != nullptr && record->id == static_cast<UINT_PTR>(id)) return child;
  }
  return nullptr;
}
