// The kit's fixture around the small program, with a spawn from the test.
#pragma once

#include <functional>

#include <tideloom/program_test.h>

#include "small_program.h"

namespace tideloom::kit_tests {

class small_program_test : public test_kit::entry_test<&small_program> {
 protected:
  // Spawns `body` as a root task of `groups` on the UI thread; returns once settled.
  task_handle spawn(std::uint32_t groups, std::function<void()> body) {
    task_handle handle;
    program().on_ui_thread([&] { handle = task_options_t{groups, 0, false}.spawn(std::move(body)); });
    return handle;
  }
};

}  // namespace tideloom::kit_tests
