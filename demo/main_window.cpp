#include <cstdint>
#include <exception>

#include <tideloom/runtime.h>

#include "catalogue.h"
#include "demo.h"

HWND main_window = nullptr;
HWND log_edit = nullptr;

namespace {

constexpr DWORD control_style = WS_CHILD | WS_VISIBLE;

HWND create_control(const wchar_t* class_name, const wchar_t* text, DWORD style,
                    demo::place at, int id, HINSTANCE instance, DWORD ex_style = 0) {
  return CreateWindowExW(ex_style, class_name, text, style, at.x, at.y, at.width, at.height,
                         main_window, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)),
                         instance, nullptr);
}

// Each column's label, then every button, where the catalogue places them.
void create_groups(HINSTANCE instance) {
  for (std::size_t column = 0; column < demo::column_count(); ++column) {
    create_control(L"STATIC", demo::group_label(column).c_str(), control_style,
                   demo::label_place(column), 0, instance);
  }
  for (const demo::button& shown : demo::buttons) {
    create_control(L"BUTTON", demo::caption(shown).c_str(), control_style,
                   demo::button_place(shown), shown.id, instance);
  }
}

void start_task_for(WORD id) {
  const demo::button* const clicked = demo::button_for_id(id);
  if (clicked == nullptr) return;
  tideloom::task_options_t options = clicked->options;
  // A spawn that cannot get a fiber or memory refuses this click only; letting the
  // exception through the window procedure would end the program or cross the system's
  // dispatch, which C++ exceptions must not.
  try {
    options.spawn(demo::task_kinds[clicked->task].body);
  } catch (const std::exception&) {
  }
}

}  // namespace

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      PostQuitMessage(0);
      break;
    case WM_COMMAND:
      start_task_for(LOWORD(wparam));
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  HINSTANCE const instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = main_window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
  window_class.lpszClassName = L"main_window_t";
  RegisterClassW(&window_class);

  RECT frame{0, 0, demo::window_place.width, demo::window_place.height};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  main_window = CreateWindowExW(0, L"main_window_t", L"tideloom", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  create_groups(instance);
  // The sunken edge shows the log box before any text arrives; a read-only edit is
  // otherwise as grey as the window behind it on Windows.
  log_edit = create_control(
      L"EDIT", L"",
      control_style | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY,
      demo::log_place(), 0, instance, WS_EX_CLIENTEDGE);
  // An edit control holds 30,000 characters unless told otherwise, and would drop every
  // later line without a sign; 0 lifts the limit as far as the control allows.
  SendMessageW(log_edit, EM_SETLIMITTEXT, 0, 0);
  ShowWindow(main_window, SW_SHOW);

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
