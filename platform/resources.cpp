#include <cstdint>

#include "handle_table.h"
#include "win32_layer.h"

namespace {

// Fixed stand-ins: nothing behind them is ever looked at, but callers expect
// values that are not null and not any window's or thread's handle.
constexpr std::uintptr_t resource_handle(std::uintptr_t number) {
  return (static_cast<std::uintptr_t>(tideloom::platform::handle_tag::resource) << 56) | number;
}

constexpr std::uintptr_t program_instance = resource_handle(0x1);
constexpr std::uintptr_t arrow_cursor = resource_handle(0x2);
constexpr std::uintptr_t first_stock_object = resource_handle(0x100);
constexpr int stock_objects = 32;

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  // Only the program itself is loaded; no other module has a handle.
  return module_name == nullptr ? reinterpret_cast<HMODULE>(program_instance) : nullptr;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) { return reinterpret_cast<HCURSOR>(arrow_cursor); }

HGDIOBJ GetStockObject(int object) {
  if (object < 0 || object >= stock_objects) return nullptr;
  return reinterpret_cast<HGDIOBJ>(first_stock_object + static_cast<std::uintptr_t>(object));
}
