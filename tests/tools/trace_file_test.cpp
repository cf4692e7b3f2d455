// The traced program's trace file: an earlier trace at its path is replaced only
// by a complete one, and a run that never completes leaves nothing beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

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
  // The first path is a directory, the second lies in a folder that does not exist.
  for (const fs::path& unusable : {folder_, folder_ / "no" / "such.json"}) {
    EXPECT_THROW(pending_trace_file(unusable, "x"), std::system_error) << unusable;
  }
  EXPECT_EQ(files_in_folder(), 1u);
}

}  // namespace
