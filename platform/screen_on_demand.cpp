/*
 * Stands in for a screen until the first window_shown opens the real one, then forwards to it.
 * Until then a wait sleeps on cv_, and wake() ends it through wake_pending_. mutex_ guards that
 * flag and the setting of real_, so a wake from another thread is not lost in the switch.
 */
#include "screen_on_demand.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tideloom::platform {
namespace {

class screen_on_demand final : public screen {
 public:
  explicit screen_on_demand(std::function<std::unique_ptr<screen>()> open) : open_(std::move(open)) {}

  void window_shown(HWND window) override {
    if (!opened()) {
      // Runs without the lock, so wake() is not held up meanwhile; if it throws, real_ stays null
      // and the next window_shown tries again.
      std::unique_ptr<screen> made = open_();
      std::lock_guard lock(mutex_);
      real_ = std::move(made);
    }
    real_->window_shown(window);
  }

  void text_changed(HWND window) override {
    if (opened()) real_->text_changed(window);
  }

  void window_destroyed(HWND window) override {
    if (opened()) real_->window_destroyed(window);
  }

  void wait_for_events(std::optional<std::chrono::milliseconds> at_most) override {
    {
      std::unique_lock lock(mutex_);
      if (!real_) {
        // Clears the flag as it tests it, so several wakes before a wait end only that one.
        auto woken = [this] { return std::exchange(wake_pending_, false); };
        if (at_most) {
          cv_.wait_for(lock, *at_most, woken);
        } else {
          cv_.wait(lock, woken);
        }
        return;
      }
      // A wake that came before the real screen existed still ends this wait.
      if (std::exchange(wake_pending_, false)) return;
    }
    // The lock is released by now, since wake() must take it to reach the real screen.
    real_->wait_for_events(at_most);
  }

  void wake() override {
    std::lock_guard lock(mutex_);
    if (real_) {
      real_->wake();
      return;
    }
    wake_pending_ = true;
    cv_.notify_one();
  }

 private:
  // Only the UI thread sets the real screen, so it alone may read it without the lock.
  bool opened() const { return real_ != nullptr; }

  std::function<std::unique_ptr<screen>()> open_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool wake_pending_ = false;
  std::unique_ptr<screen> real_;
};

}  // namespace

std::unique_ptr<screen> make_screen_on_demand(std::function<std::unique_ptr<screen>()> open) {
  return std::make_unique<screen_on_demand>(std::move(open));
}

}  // namespace tideloom::platform
