/*
 * Carries a message through a window's subclasses, the last installed first, to its window
 * procedure, and takes window trees apart. Each running subclass has a frame on the stack, linked
 * through innermost_dispatch, which tells DefSubclassProc where to continue. Installing a subclass
 * replaces the chain instead of editing it, so a dispatch under way finishes on the chain it began
 * with. The table mutex is free whenever a procedure runs, because procedures may call back into
 * these functions.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "faults.h"
#include "fiber_local.h"
#include "out_of_memory.h"
#include "screen_link.h"
#include "window_table.h"

namespace tideloom::platform {

// One running subclass procedure: where DefSubclassProc carries on from.
struct dispatch_frame {
  HWND window;
  // Borrowed: the deliver_message() call further up the stack holds the chain for as long as the
  // frame exists.
  const subclass_chain* chain;
  // Subclasses [0, below) have not seen the message yet.
  std::size_t below;
  // Taken when the dispatch began, so reaching the end of the chain needs no record, even if the
  // window has been destroyed by then.
  WNDPROC procedure;
  dispatch_frame* outer;
};

namespace {

// Runs subclass `level - 1` in a frame of its own; `level` is at least 1.
LRESULT run_subclass(HWND window, const subclass_chain* chain, std::size_t level,
                     WNDPROC procedure, UINT message, WPARAM wparam, LPARAM lparam) {
  // With two entries, level 2 runs entries[1] and leaves `below` at 1; DefSubclassProc then runs
  // entries[0] with `below` at 0, and its next call reaches the window's procedure.
  const subclass& next = chain->entries[level - 1];
  dispatch_frame frame{window, chain, level - 1, procedure, innermost_dispatch};
  innermost_dispatch = &frame;
  // A destructor does the unlinking so that it also happens when the procedure throws; otherwise
  // innermost_dispatch would point into a stack frame that is gone.
  struct leave_frame {
    dispatch_frame* outer;
    ~leave_frame() { innermost_dispatch = outer; }
  } leave{frame.outer};
  return next.procedure(window, message, wparam, lparam, next.id, next.reference);
}

// Runs subclass `level - 1`, or the window's procedure once no subclass is left.
inline LRESULT run_level(HWND window, const subclass_chain* chain, std::size_t level,
                         WNDPROC procedure, UINT message, WPARAM wparam, LPARAM lparam) {
  if (level != 0) return run_subclass(window, chain, level, procedure, message, wparam, lparam);
  return procedure != nullptr ? procedure(window, message, wparam, lparam) : 0;
}

// Destroys the window and everything below it, deepest first.
void destroy_window(HWND window) {
  auto& table = windows();
  std::vector<HWND> doomed;
  {
    // The whole tree is marked under one lock before any handler runs. A handler that destroys one
    // of these windows again then returns at once, and create_window() refuses to add children to
    // them.
    std::lock_guard lock(table.mutex);
    window_record* record = table.find_owned(window);
    if (record == nullptr || record->being_destroyed) return;
    auto collect = [&](auto& self, HWND at) -> void {
      window_record* r = table.find(at);
      if (r == nullptr || r->being_destroyed) return;
      r->being_destroyed = true;
      for (HWND child : r->children) self(self, child);
      doomed.push_back(at);
    };
    collect(collect, window);
  }
  for (HWND gone : doomed) {
    deliver_message(gone, WM_DESTROY, 0, 0);
    if (screen* active = active_screen()) active->window_destroyed(gone);
    {
      // After WM_DESTROY, whose handler may still kill or even arm them.
      std::lock_guard lock(state_mutex());
      if (thread_state* owner = this_thread_state_if_any()) end_window_timers(*owner, gone);
    }
    std::lock_guard lock(table.mutex);
    // Looked up afresh, since the mutex was free while the handler ran.
    const window_record* record = table.find(gone);
    if (record == nullptr) continue;
    // When only part of a tree is destroyed, the parent lives on and must not keep the handle of
    // an erased child.
    if (window_record* parent = table.find(record->parent)) {
      auto& siblings = parent->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), gone), siblings.end());
    }
    // Must precede the erase: own_window() returns the remembered record without a lock or a
    // check.
    forget_own_window(gone);
    table.windows.erase(key_of(gone));
  }
}

}  // namespace

LRESULT deliver_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const window_record* record = own_window(window);
  if (record == nullptr) return 0;
  // Held, as a subclass installed or the window destroyed meanwhile replaces or drops it.
  const shared_chain held = record->subclasses;
  const subclass_chain* chain = held.get();
  // Chain, level and procedure are all read before the call, as the record may be erased while it
  // runs.
  return run_level(window, chain, chain != nullptr ? chain->entries.size() : 0, record->procedure,
                   message, wparam, lparam);
}

}  // namespace tideloom::platform

using namespace tideloom::platform;

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return deliver_message(window, message, wparam, lparam);
}

BOOL SetWindowSubclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR reference) {
  if (procedure == nullptr) return FALSE;
#if TIDELOOM_TEST_HOOKS
  if (take_fault(fault::subclassing)) return FALSE;
#endif
  auto& table = windows();
  std::lock_guard lock(table.mutex);
  window_record* record = table.find_owned(window);
  if (record == nullptr) return FALSE;
  // Built as a copy because a dispatch may be walking the present chain. Reserving here leaves the
  // push_back below nothing to allocate, so running out of memory leaves the window as it was.
  subclass_chain* const chain = out_of_memory_as<subclass_chain*>(nullptr, [&] {
    auto copy = std::make_unique<subclass_chain>();
    if (const subclass_chain* now = record->subclasses.get()) copy->entries = now->entries;
    copy->entries.reserve(copy->entries.size() + 1);
    return copy.release();
  });
  if (chain == nullptr) return FALSE;
  auto& entries = chain->entries;
  // Procedure and id together identify a subclass; installing the pair again changes its reference
  // and keeps its place in the chain.
  const auto same = std::find_if(entries.begin(), entries.end(), [&](const subclass& s) {
    return s.procedure == procedure && s.id == id;
  });
  if (same != entries.end()) {
    same->reference = reference;
  } else {
    entries.push_back({procedure, id, reference});
  }
  record->subclasses = shared_chain(chain);
  return TRUE;
}

LRESULT DefSubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Searches outward because dispatches nest across windows: if a subclass of A sends to B and B's
  // subclass calls DefSubclassProc for A, B's frame is passed over and A's chain continues.
  for (const dispatch_frame* frame = innermost_dispatch; frame != nullptr; frame = frame->outer) {
    if (frame->window == window) {
      return run_level(window, frame->chain, frame->below, frame->procedure, message, wparam,
                       lparam);
    }
  }
  // Not inside a subclass of this window: nothing is left to skip.
  const window_record* record = own_window(window);
  const WNDPROC target = record != nullptr ? record->procedure : nullptr;
  return target != nullptr ? target(window, message, wparam, lparam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  // A procedure that handles WM_CLOSE without passing it on here keeps its window open.
  if (message == WM_CLOSE) destroy_window(window);
  return 0;
}
