#include "in_use_probe.h"

#include <algorithm>

#include "demo.h"
#include "registry_invariants.h"

namespace reliability {

namespace {

void raise_to(std::atomic<std::size_t>& peak, std::size_t count) {
  std::size_t seen = peak.load();
  while (seen < count && !peak.compare_exchange_weak(seen, count)) {
  }
}

}  // namespace

in_use_probe::in_use_probe() { tideloom::platform::set_screen(this); }

in_use_probe::~in_use_probe() { tideloom::platform::set_screen(nullptr); }

std::size_t in_use_probe::peak(std::size_t settled_count) {
  raise_to(peak_, settled_count);
  return peak_.load();
}

void in_use_probe::text_changed(HWND window) {
  // Called on the UI thread, inside the task that writes the line.
  if (window == log_edit) raise_to(peak_, records_in_use());
}

void in_use_probe::wait_for_events() {
  std::unique_lock lock(mutex_);
  woken_.wait(lock, [this] { return wake_pending_; });
  wake_pending_ = false;
}

void in_use_probe::wake() {
  std::lock_guard lock(mutex_);
  wake_pending_ = true;
  woken_.notify_all();
}

}  // namespace reliability
