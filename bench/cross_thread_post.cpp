// PostMessageW from another thread until the receiver's GetMessageW returns it,
// both ways: the UI thread pings a peer thread's window, the peer pongs back.
#include <benchmark/benchmark.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "internal/operations.h"

using namespace tideloom;

namespace {

constexpr UINT ping = WM_APP + 10;
constexpr UINT pong = WM_APP + 11;
constexpr UINT stop = WM_APP + 12;

HWND make_window() {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"bench_post_window_t";
    return RegisterClassW(&window_class) != 0;
  }();
  if (!registered) throw std::runtime_error("RegisterClassW failed");
  HWND const window = CreateWindowExW(0, L"bench_post_window_t", L"", 0, 0, 0, 1, 1, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) throw std::runtime_error("CreateWindowExW failed");
  return window;
}

void BM_cross_thread_post_ping_pong(benchmark::State& state) {
  static HWND const home = make_window();
  std::atomic<HWND> away{nullptr};
  std::thread peer([&away] {
    away = make_window();
    PostMessageW(home, pong, 0, 0);
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != stop) {
      PostMessageW(home, pong, 0, 0);
    }
    SendMessageW(away, WM_CLOSE, 0, 0);
  });
  MSG message{};
  // The peer's first pong says that its window exists.
  GetMessageW(&message, nullptr, 0, 0);
  for (auto _ : state) {
    PostMessageW(away, ping, 0, 0);
    GetMessageW(&message, nullptr, 0, 0);
  }
  PostMessageW(away, stop, 0, 0);
  peer.join();
}
BENCHMARK(BM_cross_thread_post_ping_pong)->UseRealTime();

}  // namespace
