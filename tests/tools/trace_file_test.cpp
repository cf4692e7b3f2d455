// The traced program's trace file: an earlier trace at its path is replaced only
// by a complete one, and a run that never completes leaves nothing beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "trace_file.h"

namespace {

namespace fs = std::filesystem;
using tideloom::traced::pending_trace_file;

// Gives a test its own folder holding one file, run.json with the text "earlier", so the file
// counts below start from 1.
class trace_file_test : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("trace_file_test." + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "." + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The path repeats when a test runs again with the same seed; files left by an interrupted run
    // would upset the counts.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    target_ = folder_ / "run.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // test body starts.
    std::ofstream{target_} << "earlier";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string target_text() const {
    std::ifstream in{target_};
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }

  fs::path folder_;
  fs::path target_;
};

TEST_F(trace_file_test, replaces_the_earlier_trace_only_once_put_in_place) {
  pending_trace_file file{target_, "run.json"};
  file.stream() << "complete";
  // Without the flush, an unchanged target could just mean that the text was still in the stream's
  // buffer.
  file.stream().flush();
  EXPECT_EQ(target_text(), "earlier");
  file.put_in_place();
  EXPECT_EQ(target_text(), "complete");
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(trace_file_test, a_run_that_never_completes_leaves_the_earlier_trace_alone) {
  {
    pending_trace_file file{target_, "run.json"};
    file.stream() << "half";
    // Two entries: run.json and the unfinished trace beside it.
    EXPECT_EQ(files_in_folder(), 2u);
  }
  // The scope's end has destroyed the pending file, without put_in_place having been called.
  EXPECT_EQ(target_text(), "earlier");
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(trace_file_test, through_a_symbolic_link_replaces_the_file_it_names) {
  const fs::path link = folder_ / "latest.json";
  fs::create_symlink(target_, link);
  pending_trace_file file{link, "latest.json"};
  file.stream() << "complete";
  file.put_in_place();
  // Replacing the link itself would leave a plain file here and "earlier" still in run.json.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(target_text(), "complete");
}

TEST_F(trace_file_test, refuses_a_path_it_could_never_replace) {
  for (const fs::path& unusable : {folder_, folder_ / "no" / "such.json"}) {
    EXPECT_ANY_THROW(pending_trace_file(unusable, "x")) << unusable;
  }
  EXPECT_EQ(files_in_folder(), 1u);
}

// Renaming a plain file over a pipe or a device would destroy it: as root, over
// /dev/null the system's own.
TEST_F(trace_file_test, refuses_what_is_no_regular_file_and_leaves_it_as_it_was) {
  const fs::path pipe = folder_ / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path link_to_device = folder_ / "null.json";
  fs::create_symlink("/dev/null", link_to_device);
  for (const fs::path& special : {pipe, fs::path{"/dev/null"}, link_to_device}) {
    const fs::file_type before = fs::status(special).type();
    EXPECT_THROW(pending_trace_file(special, "x"), std::invalid_argument) << special;
    EXPECT_EQ(fs::status(special).type(), before) << special;
  }
  EXPECT_FALSE(fs::exists("/dev/null.partial"));
  EXPECT_EQ(files_in_folder(), 3u);
}

// A run killed before its end leaves its partial file; the next run takes its
// place instead of adding another, and never writes through a link left there.
TEST_F(trace_file_test, a_killed_run_leaves_at_most_one_partial_file) {
  const fs::path partial = folder_ / "run.json.partial";
  const fs::path elsewhere = folder_ / "elsewhere";
  std::ofstream{elsewhere} << "elsewhere";
  for (const bool linked : {false, true}) {
    if (linked) {
      fs::create_symlink(elsewhere, partial);
    } else {
      std::ofstream{partial} << "stale";
    }
    EXPECT_EQ(files_in_folder(), 3u);
    {
      pending_trace_file file{target_, "run.json"};
      file.stream() << "half";
      EXPECT_EQ(files_in_folder(), 3u);
    }
    EXPECT_EQ(files_in_folder(), 2u) << "linked: " << linked;
    EXPECT_EQ(target_text(), "earlier");
  }
  std::ifstream in{elsewhere};
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "elsewhere");
}

}  // namespace
