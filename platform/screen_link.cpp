/*
 * Holds the installed screen and queues its clicks and closes as window messages.
 */
#include "screen_link.h"

#include <atomic>

namespace tideloom::platform {
namespace {

std::atomic<screen*> installed{nullptr};

}  // namespace

screen* active_screen() noexcept { return installed.load(std::memory_order_acquire); }

// Pairs with the acquire load, so a reader sees the screen constructed.
void set_screen(screen* active) { installed.store(active, std::memory_order_release); }

void post_click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

void post_close(HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }

}  // namespace tideloom::platform
