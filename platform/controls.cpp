#include "controls.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "window_table.h"

namespace tideloom::platform {
namespace {

// Edit positions travel as 32-bit ints, whatever the width of WPARAM; a
// negative one has a meaning of its own.
std::int32_t position_of(std::uintptr_t raw) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw & 0xFFFF'FFFFu));
}

// A negative start drops the selection and keeps the caret; a negative end means
// the end of the text; the lower of the two starts the selection.
void set_selection(window_record& edit, std::int32_t start, std::int32_t end) {
  if (start < 0) {
    edit.selection_start = edit.selection_end;
    return;
  }
  const auto length = static_cast<DWORD>(edit.text.size());
  const DWORD from = std::min(static_cast<DWORD>(start), length);
  const DWORD to = end < 0 ? length : std::min(static_cast<DWORD>(end), length);
  edit.selection_start = std::min(from, to);
  edit.selection_end = std::max(from, to);
}

void replace_selection(window_record& edit, std::wstring_view replacement) {
  edit.unseen_from = std::min(edit.unseen_from, edit.selection_start);
  edit.text.replace(edit.selection_start, edit.selection_end - edit.selection_start, replacement);
  edit.selection_start += static_cast<DWORD>(replacement.size());
  edit.selection_end = edit.selection_start;
}

LRESULT static_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT button_procedure(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != BM_CLICK) return DefWindowProcW(button, message, wparam, lparam);
  HWND parent = nullptr;
  UINT_PTR id = 0;
  read_window(button, [&](const window_record& record) {
    parent = record.parent;
    id = record.id;
  });
  if (parent != nullptr) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(LOWORD(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  }
  return 0;
}

LRESULT edit_procedure(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case EM_SETSEL:
      change_window_text(edit, [&](window_record& record) {
        set_selection(record, position_of(wparam), position_of(static_cast<std::uintptr_t>(lparam)));
      });
      return 0;
    case EM_REPLACESEL: {
      const auto* text = reinterpret_cast<const wchar_t*>(lparam);
      change_window_text(edit, [&](window_record& record) {
        replace_selection(record, text != nullptr ? std::wstring_view(text) : std::wstring_view());
      });
      return 0;
    }
    case EM_SETLIMITTEXT:
      // Our edit's text has no limit, so there is none to raise.
      return 0;
    default:
      return DefWindowProcW(edit, message, wparam, lparam);
  }
}

}  // namespace

std::vector<window_class> builtin_control_classes() {
  return {
      {L"STATIC", static_procedure, 0, 0},
      {L"BUTTON", button_procedure, 0, 0},
      {L"EDIT", edit_procedure, 0, 0},
  };
}

}  // namespace tideloom::platform
