// One window with one button. Each click starts a task that hands a sum to a
// background thread while the window stays responsive, spawns a child task,
// joins it, and writes each step into the log box.
#include <tideloom/runtime.h>

#include <cstdint>
#include <exception>
#include <string>

namespace {

constexpr int start_button_id = 1;
constexpr tideloom::task_options_t click_task_options{1, 0, false};

HWND log_box = nullptr;

// Appends one line to the log box; on the UI thread only.
void log_line(const std::wstring& line) {
  const int end = GetWindowTextLengthW(log_box);
  SendMessageW(log_box, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
  const std::wstring text = line + L"\r\n";
  SendMessageW(log_box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// The task a click starts. A newer click's task, of another tree in the same
// group and of equal priority, cancels this one when it hands over its own sum.
void sum_spawn_and_join() {
  log_line(L"task: started");
  try {
    std::uint64_t sum = 0;
    // Runs on a thread of its own while this task's fiber is parked.
    tideloom::run_blocking([&sum] {
      for (std::uint64_t n = 1; n <= 1000000; ++n) sum += n;
    });
    log_line(L"task: a thread summed 1 to 1000000: " + std::to_wstring(sum));
    // The child inherits this task's group, priority and tree, and runs at once.
    tideloom::task_options_t{}.spawn([] { log_line(L"child: ran"); });
    tideloom::join();
    log_line(L"task: joined its child");
  } catch (const tideloom::cancel_t&) {
    log_line(L"task: cancelled");
    throw;
  }
}

HWND create_control(HWND parent, const wchar_t* class_name, const wchar_t* text, DWORD style,
                    RECT where, int id) {
  return CreateWindowExW(0, class_name, text, WS_CHILD | WS_VISIBLE | style, where.left,
                         where.top, where.right - where.left, where.bottom - where.top, parent,
                         reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

LRESULT CALLBACK example_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == start_button_id) {
        // An exception must not cross the system's dispatch: a click that cannot
        // start its task starts nothing.
        try {
          click_task_options.spawn(sum_spawn_and_join);
        } catch (const std::exception&) {
          log_line(L"click: no task could start");
        }
      }
      break;
    case WM_CLOSE:
      PostQuitMessage(0);
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = example_window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
  window_class.lpszClassName = L"example_window_t";
  RegisterClassW(&window_class);

  RECT frame{0, 0, 400, 300};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExW(0, L"example_window_t", L"tideloom example", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  create_control(window, L"BUTTON", L"Start", 0, {20, 20, 140, 50}, start_button_id);
  log_box = create_control(window, L"EDIT", L"", ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                           {20, 70, 380, 280}, 0);
  ShowWindow(window, show);

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
