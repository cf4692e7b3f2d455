// A GoogleTest fixture around program_driver: the program starts before each
// test body and is closed after it. Each test must run in a process of its own
// (gtest_discover_tests gives each one under ctest), as the program, the
// runtime and the virtual clock are process-wide.
#pragma once

#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <tideloom/program_driver.h>

namespace tideloom::test_kit {

// Starts `Entry`, whose result is the exit code, before each test.
template <int (*Entry)()>
class entry_test : public ::testing::Test {
 protected:
  void SetUp() override { program_.emplace(Entry); }

  // A program the test left running is closed; one that cannot end fails the test.
  void TearDown() override {
    if (!program_ || !program_->running()) return;
    try {
      program_->close();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }

  program_driver& program() { return *program_; }

 private:
  std::optional<program_driver> program_;
};

// Starts the program's wWinMain before each test.
using program_test = entry_test<&run_wwinmain>;

}  // namespace tideloom::test_kit
