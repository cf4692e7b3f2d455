// A headless screen that counts the records in use each time the log box
// changes, so that short-lived peaks between two settled moments are seen too:
// every task writes its starting line the moment it is entered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "screen.h"

namespace reliability {

class in_use_probe final : public tideloom::platform::screen {
 public:
  // Installs itself; must be made before the program's first window.
  in_use_probe();
  ~in_use_probe() override;
  in_use_probe(const in_use_probe&) = delete;
  in_use_probe& operator=(const in_use_probe&) = delete;

  // The largest number of records seen in use at once; `settled_count` is the
  // count the caller just read while the program was settled.
  std::size_t peak(std::size_t settled_count);

  void window_shown(HWND) override {}
  void text_changed(HWND window) override;
  void window_destroyed(HWND) override {}
  void wait_for_events() override;
  void wake() override;

 private:
  std::atomic<std::size_t> peak_{0};
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_pending_ = false;
};

}  // namespace reliability
