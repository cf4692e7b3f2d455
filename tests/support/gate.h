// A door that blocking work waits behind until the test opens it: while it is
// shut the work runs on, so no scheduling pass resumes anything.
// Tests on both faces wait on this, never on std::latch or a std semaphore:
// under MinGW (GCC 12's libstdc++) those can lose a wakeup and wait for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tideloom::test_support {

class gate {
 public:
  // Lets every waiter, present and future, through; safe from any thread.
  void open() {
    std::lock_guard lock{mutex_};
    open_ = true;
    opened_.notify_all();
  }
  // Blocks until open() was called.
  void wait() {
    std::unique_lock lock{mutex_};
    opened_.wait(lock, [this] { return open_; });
  }
  // Blocks until open() was called or `bound` has passed; true when it was opened.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> bound) {
    std::unique_lock lock{mutex_};
    return opened_.wait_for(lock, bound, [this] { return open_; });
  }
  // Blocking work that waits behind this gate; the gate must outlive it.
  std::function<void()> work() {
    return [this] { wait(); };
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace tideloom::test_support
