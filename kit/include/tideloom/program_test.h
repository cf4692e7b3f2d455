// A GoogleTest fixture around program_driver: the program starts before each
// test body and is closed after it. Each test must run in a process of its own
// (gtest_discover_tests gives each one under ctest), as the program, the
// runtime and the virtual clock are process-wide.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <tideloom/program_driver.h>

namespace tideloom::test_kit {

class program_test : public ::testing::Test {
 protected:
  // The entry the program starts with; empty means wWinMain.
  virtual std::function<int()> entry() { return {}; }

  void SetUp() override {
    if (std::function<int()> start = entry()) {
      program_.emplace(std::move(start));
    } else {
      program_.emplace();
    }
  }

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

}  // namespace tideloom::test_kit
