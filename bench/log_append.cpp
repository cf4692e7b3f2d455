// One line appended to the program's log box (append_log) while the log already
// holds thousands of lines: in the window model alone, and shown on the GTK
// screen when a display is at hand. The figure must not grow with the log.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "demo.h"
#include "gtk_screen.h"
#include "screen.h"

namespace {

constexpr const wchar_t* line = L"starting task EEE";

// A log of `lines` lines, as many clicks would leave it.
std::wstring log_of(std::int64_t lines) {
  std::wstring text;
  for (std::int64_t at = 0; at < lines; ++at) (text += line) += L"\r\n";
  return text;
}

bool display_named() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// The main window and log box of the program, made as wWinMain makes them, with
// the log already holding `lines` lines; set as log_edit. Must run on the thread
// that ran the first window call.
void make_log_box(std::int64_t lines, bool shown) {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"bench_log_window_t";
    return RegisterClassW(&window_class) != 0;
  }();
  if (!registered) throw std::runtime_error("RegisterClassW failed");
  if (main_window != nullptr) SendMessageW(main_window, WM_CLOSE, 0, 0);
  main_window = CreateWindowExW(0, L"bench_log_window_t", L"bench", WS_OVERLAPPEDWINDOW, 0, 0, 800,
                                600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  log_edit = CreateWindowExW(
      0, L"EDIT", log_of(lines).c_str(),
      WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY, 500, 0,
      200, 600, main_window, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (log_edit == nullptr) throw std::runtime_error("CreateWindowExW failed");
  if (shown) ShowWindow(main_window, SW_SHOW);
}

void BM_append_log(benchmark::State& state) {
  make_log_box(state.range(0), false);
  for (auto _ : state) append_log(line);
  state.counters["lines_before"] = static_cast<double>(state.range(0));
}

void BM_append_log_shown(benchmark::State& state) {
  make_log_box(state.range(0), true);
  for (auto _ : state) append_log(line);
  state.counters["lines_before"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_append_log)->Arg(0)->Arg(10'000)->Arg(100'000);

// The screen must be installed before the first window of the process exists, so
// it is made before main; without a display that opens, the shown group is not registered.
const bool shown_group_registered = [] {
  if (!display_named()) return false;
  try {
    tideloom::platform::set_screen(tideloom::platform::make_gtk_screen().release());
  } catch (const std::runtime_error&) {
    return false;
  }
  benchmark::RegisterBenchmark("BM_append_log_shown", BM_append_log_shown)
      ->Arg(0)
      ->Arg(10'000)
      ->Arg(100'000);
  return true;
}();

}  // namespace
