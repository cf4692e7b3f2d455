// One window with four buttons. A click on Start starts a task that hands a sum
// to a background thread while the window stays responsive, spawns a child
// task, joins it, and writes each step into the log box. Nap starts a task that
// sleeps for a minute on the scheduler's timer, without a thread; Cancel
// cancels the latest nap through the handle its spawn returned. Wait starts a
// task that waits, at most 5 s, for an event that a worker thread sets.
// The task API brings no Win32 along: a program that wants it includes the platform.
#include <tideloom/event.h>
#include <tideloom/platform.h>
#include <tideloom/runtime.h>
#include <tideloom/timeout.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr int start_button_id = 1;
constexpr int nap_button_id = 2;
constexpr int cancel_button_id = 3;
constexpr int wait_button_id = 4;
constexpr tideloom::task_options_t click_task_options{1, 0, false};

HWND log_box = nullptr;
// The latest nap; stale, and so harmless, once that nap has ended.
tideloom::task_handle latest_nap;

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

// The task a click on Nap starts: of the Start task's group and priority, so a
// sum handed over meanwhile cancels it by its claim, as Cancel does by request.
void nap() {
  log_line(L"nap: sleeping for a minute");
  try {
    tideloom::sleep_for(std::chrono::minutes{1});
    log_line(L"nap: woke");
  } catch (const tideloom::cancel_t& cancel) {
    log_line(cancel.reason().cause == tideloom::cancel_cause::requested
                 ? L"nap: cancelled: requested"
                 : L"nap: cancelled by a claim");
    throw;
  }
}

// What a worker thread shares with the task that waits for it; the last owner frees it.
struct worker_result {
  tideloom::event done;
  std::uint64_t product = 1;
};

// A worker the program already has, outside the runtime: computes, then sets the event.
unsigned WINAPI worker_thread(void* parameter) {
  const std::unique_ptr<std::shared_ptr<worker_result>> shared{
      static_cast<std::shared_ptr<worker_result>*>(parameter)};
  worker_result& result = **shared;
  for (std::uint64_t n = 1; n <= 20; ++n) result.product *= n;
  result.done.set();
  return 0;
}

// The task a click on Wait starts: no thread of its own, only a wait on the event
// the worker sets, given up after 5 s.
void wait_for_worker() {
  log_line(L"wait: waiting for a worker, at most 5 s");
  auto result = std::make_shared<worker_result>();
  auto* handed = new std::shared_ptr<worker_result>(result);
  const std::uintptr_t thread = _beginthreadex(nullptr, 0, worker_thread, handed, 0, nullptr);
  if (!thread) {
    delete handed;
    log_line(L"wait: no worker thread");
    return;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  const bool in_time = tideloom::with_timeout(std::chrono::seconds{5}, [&result] { result->done.wait(); });
  log_line(in_time ? L"wait: the worker set the event: 20! = " + std::to_wstring(result->product)
                   : std::wstring(L"wait: timed out"));
}

// Starts a task from a click; an exception must not cross the system's
// dispatch, so a click that cannot start its task starts nothing.
tideloom::task_handle start_task(void (*body)()) {
  try {
    return click_task_options.spawn(body);
  } catch (const std::exception&) {
    log_line(L"click: no task could start");
    return {};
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
      switch (LOWORD(wparam)) {
        case start_button_id:
          start_task(sum_spawn_and_join);
          break;
        case nap_button_id:
          latest_nap = start_task(nap);
          break;
        case cancel_button_id:
          log_line(latest_nap.cancel() ? L"cancel: the nap was marked" : L"cancel: no nap to cancel");
          break;
        case wait_button_id:
          start_task(wait_for_worker);
          break;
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
  create_control(window, L"BUTTON", L"Nap", 0, {150, 20, 260, 50}, nap_button_id);
  create_control(window, L"BUTTON", L"Cancel", 0, {270, 20, 380, 50}, cancel_button_id);
  create_control(window, L"BUTTON", L"Wait", 0, {20, 60, 140, 90}, wait_button_id);
  log_box = create_control(window, L"EDIT", L"", ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                           {20, 100, 380, 280}, 0);
  ShowWindow(window, show);

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
