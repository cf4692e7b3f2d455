/*
 * Watches the UI thread for stalls, reporting one when it is found and again once it is over. A
 * watchdog thread posts numbered heartbeats to a window; heartbeat_answered stores the number and
 * time of the answer, and the watchdog compares that number with the last it posted. The handler
 * is called on the watchdog thread.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <tideloom/diagnostics.h>

#include "internal/operations.h"
#include "internal/stall_guard.h"
#include "internal/stall_stack.h"

namespace tideloom {

std::atomic<const task_t*> ui_running_record{nullptr};

namespace {

std::uint64_t tick_count() { return GetTickCount64(); }

// Sleeps in slices of at most 10 ms so that a stop request is noticed soon: 25 ms is asked for as
// 10, 10 and the rest.
void sleep_until(std::uint64_t deadline, const std::atomic<bool>& stopping) {
  for (std::uint64_t now = GetTickCount64(); now < deadline && !stopping.load(); now = GetTickCount64()) {
    Sleep(static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, 10)));
  }
}

stall_clock guard_clock{tick_count, sleep_until};

// What the UI thread and the watchdog share: the heartbeats answered, and when
// the latest was.
struct heartbeat_state {
  std::atomic<std::uint64_t> answered{0};
  std::atomic<std::uint64_t> answered_at{0};
};

heartbeat_state heartbeats;

class watchdog {
 public:
  // A threshold of 200 ms gives a tick of 25 ms; one below 8 ms divides to 0 and is raised to 1.
  // As posted_ starts at the number last answered, the first pass posts a heartbeat.
  watchdog(std::chrono::milliseconds threshold, stall_handler handler, HWND window)
      : threshold_(static_cast<std::uint64_t>(threshold.count())),
        tick_(std::max<std::uint64_t>(threshold_ / 8, 1)),
        handler_(handler),
        window_(window),
        clock_(guard_clock),
        posted_(heartbeats.answered.load()),
        thread_([this] { run(); }) {}
  ~watchdog() {
    // The flag must be set before the join, which also waits for a handler call in progress.
    stopping_.store(true);
    thread_.join();
  }
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;

 private:
  // One heartbeat is outstanding at a time: the next is posted once the last is answered.
  void run() {
    while (!stopping_.load()) {
      const std::uint64_t now = clock_.now();
      if (heartbeats.answered.load(std::memory_order_acquire) == posted_) {
        // Comes before the next post, which overwrites the posted_at_ that the stall's length is
        // measured from.
        if (reported_) report_end();
        post_heartbeat(now);
      } else if (!reported_ && now - posted_at_ >= threshold_) {
        report_stall(now);
      }
      clock_.wait_until(now + tick_, stopping_);
    }
  }

  void post_heartbeat(std::uint64_t now) {
    posted_at_ = now;
    // A heartbeat that cannot be posted is tried again at the next tick.
    if (PostMessageW(window_, WM_TASK_HEARTBEAT, static_cast<WPARAM>(posted_ + 1), 0)) ++posted_;
  }

  void report_stall(std::uint64_t now) {
    reported_ = true;
    task_ = view_of(ui_running_record.load(std::memory_order_acquire));
    // The length is fixed before the stack is taken, so time spent waiting for the stack is not
    // counted.
    stall report{task_, std::chrono::milliseconds(now - posted_at_), false};
    const stack_frames frames = take_ui_thread_stack();
    report.frames = frames.addresses;
    report.frame_count = frames.count;
    handler_(report);
  }

  void report_end() {
    reported_ = false;
    const std::uint64_t answered_at = heartbeats.answered_at.load(std::memory_order_acquire);
    // Posted at 1000 and answered at 1450 gives 450 ms; the check keeps the unsigned difference
    // from wrapping.
    const std::uint64_t length = answered_at > posted_at_ ? answered_at - posted_at_ : 0;
    handler_(stall{task_, std::chrono::milliseconds(length), true});
  }

  const std::uint64_t threshold_;
  const std::uint64_t tick_;
  const stall_handler handler_;
  HWND const window_;
  const stall_clock clock_;
  std::atomic<bool> stopping_{false};
  std::uint64_t posted_;
  std::uint64_t posted_at_ = 0;
  bool reported_ = false;
  task_view task_;
  // Declared last because the thread starts in its initialiser and uses the members above.
  std::thread thread_;
};

std::unique_ptr<watchdog> running_watchdog;

}  // namespace

void heartbeat_answered(WPARAM sequence) noexcept {
  // The time is stored before the release store of the number, so a watchdog that sees the number
  // also sees its time.
  heartbeats.answered_at.store(guard_clock.now(), std::memory_order_relaxed);
  heartbeats.answered.store(static_cast<std::uint64_t>(sequence), std::memory_order_release);
}

void use_stall_clock(stall_clock clock) noexcept { guard_clock = clock; }

void set_stall_handler(std::chrono::milliseconds threshold, stall_handler handler) {
  require_ui_thread("set_stall_handler");
  if (handler && threshold.count() < 1) {
    throw std::invalid_argument("set_stall_handler needs a threshold of at least 1 ms");
  }
  // Joins the old thread first, so two watchdogs never post side by side; a null handler stops
  // here, leaving none.
  running_watchdog.reset();
  if (!handler) return;
  HWND const window = get_fiber_window();
  prepare_stack_taking();
  running_watchdog = std::make_unique<watchdog>(threshold, handler, window);
}

}  // namespace tideloom
