// run_blocking for work that returns a value: the value comes back to the task,
// through the void forms of <tideloom/runtime.h>, whose rules it keeps.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "runtime.h"

namespace tideloom {

namespace blocking_detail {

// Holds what the work returned until the task takes it: a value of any movable
// type, or the address of what a reference names.
template <class Result>
class result_slot {
 public:
  template <class Work, class... Args>
  void fill(Work& work, Args&&... args) {
    value_.emplace(std::invoke(work, std::forward<Args>(args)...));
  }
  Result take() { return std::move(*value_); }

 private:
  std::optional<Result> value_;
};

template <class Result>
class result_slot<Result&> {
 public:
  template <class Work, class... Args>
  void fill(Work& work, Args&&... args) {
    address_ = std::addressof(std::invoke(work, std::forward<Args>(args)...));
  }
  Result& take() { return *address_; }

 private:
  Result* address_ = nullptr;
};

template <class Result>
class result_slot<Result&&> : public result_slot<Result&> {
 public:
  Result&& take() { return std::move(result_slot<Result&>::take()); }
};

}  // namespace blocking_detail

// Runs `work` as run_blocking(std::function<void()>) does and returns what it
// returned, moved out once the task resumes. A mark delivered on resuming throws
// cancel_t as before, and the value is then destroyed unseen; the work's
// exception is rethrown as before. `work` stays in the caller's frame, so it
// and what it returns need only be movable.
template <class Work>
  requires std::invocable<Work&> && (!std::is_void_v<std::invoke_result_t<Work&>>)
std::invoke_result_t<Work&> run_blocking(Work work) {
  using result = std::invoke_result_t<Work&>;
  blocking_detail::result_slot<result> slot;
  run_blocking(std::function<void()>{[&slot, &work] { slot.fill(work); }});
  return slot.take();
}

// The same for work that takes a stop token, with run_blocking(std::function<void(
// std::stop_token)>)'s rules: a stop comes with a mark or a scope's deadline, so
// the value of work that heard it is dropped when that is delivered.
template <class Work>
  requires std::invocable<Work&, std::stop_token> &&
           (!std::is_void_v<std::invoke_result_t<Work&, std::stop_token>>)
std::invoke_result_t<Work&, std::stop_token> run_blocking(Work work) {
  using result = std::invoke_result_t<Work&, std::stop_token>;
  blocking_detail::result_slot<result> slot;
  run_blocking(std::function<void(std::stop_token)>{
      [&slot, &work](std::stop_token stop) { slot.fill(work, std::move(stop)); }});
  return slot.take();
}

}  // namespace tideloom
