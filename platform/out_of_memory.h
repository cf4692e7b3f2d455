// Running out of memory inside an entry point with a failure result is reported
// through that result, as the platform reports every failure: callers written for
// Win32 expect nothing else.
#pragma once

#include <new>
#include <utility>

namespace tideloom::platform {

// What `operation` returns, or `failure` when it throws std::bad_alloc; any other
// exception passes through.
template <class Result, class Operation>
Result out_of_memory_as(Result failure, Operation&& operation) {
  try {
    return std::forward<Operation>(operation)();
  } catch (const std::bad_alloc&) {
    return failure;
  }
}

}  // namespace tideloom::platform
