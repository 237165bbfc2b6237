#include "runtime/run_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/error_catalogue.h"
#include "runtime/listing_input.h"
#include "support/temporary_drive.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;

// Runs the frame on a throwaway drive with standard output sent to a file,
// as a caller that redirects it would; standard output is therefore not the
// console, and no key is awaited.
class run_frame_test : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(setenv("QUENDAR_DRIVE", root_.c_str(), 1), 0); }
  void TearDown() override { unsetenv("QUENDAR_DRIVE"); }

  int run(const std::function<void()>& steps) {
    fflush(stdout);
    int kept = dup(STDOUT_FILENO);
    int file = open((root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDOUT_FILENO);
    close(file);
    int status = run_program(steps);
    fflush(stdout);
    dup2(kept, STDOUT_FILENO);
    close(kept);
    std::ifstream in(root_ / "stdout", std::ios::binary);
    output_.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(root_ / "stdout");
    return status;
  }

  quendar_test::temporary_folder folder_{"run_frame_"};
  const fs::path root_ = folder_.path();
  std::string output_;
};

TEST_F(run_frame_test, normal_end_is_status_zero_and_stops_the_steps) {
  bool after_end = false;
  EXPECT_EQ(run([&] {
              start_run();
              end_run();
              after_end = true;
            }),
            0);
  EXPECT_FALSE(after_end);
  EXPECT_EQ(output_, "");

  // Steps that return without end_run end the same way.
  EXPECT_EQ(run([] { start_run(); }), 0);
  EXPECT_EQ(output_, "");
}

TEST_F(run_frame_test, failure_writes_the_report_and_exits_with_its_number) {
  bool after_failure = false;
  auto where = std::source_location::current();
  EXPECT_EQ(run([&] {
              start_run();
              raise_error(53, where);
              after_failure = true;
            }),
            53);
  EXPECT_FALSE(after_failure);
  EXPECT_EQ(output_, build_error_report(53, locate_failure(where)));
  // Two blanks between the module name and "at": the name is eight characters.
  EXPECT_TRUE(output_.starts_with("\r\nFile not found in module QUENDAR  at address ")) << output_;
}

TEST_F(run_frame_test, failure_closes_every_open_file) {
  std::ofstream(root_ / "DIR", std::ios::binary) << "A\r\n";
  EXPECT_EQ(run([] {
              start_run();
              open_input("DIR.", 3);
              raise_error(5);
            }),
            5);
  try {
    end_of_file(3);
    ADD_FAILURE() << "file 3 still open";
  } catch (const run_failure& failure) {
    EXPECT_EQ(failure.number, 52);
  }
}

// Exceptions from outside every service still end in a report.
TEST_F(run_frame_test, stray_exceptions_become_errors) {
  EXPECT_EQ(run([] { throw std::bad_alloc(); }), 7);
  EXPECT_NE(output_.find("\r\nOut of memory in module QUENDAR  at address "), std::string::npos);
  EXPECT_EQ(run([] { throw std::logic_error("x"); }), 51);
  EXPECT_NE(output_.find("\r\nInternal error in module "), std::string::npos);
}

TEST_F(run_frame_test, drive_that_names_no_folder_is_a_start_up_failure) {
  ASSERT_EQ(setenv("QUENDAR_DRIVE", (root_ / "missing").c_str(), 1), 0);
  bool ran = false;
  EXPECT_EQ(run([&] { ran = true; }), 1);
  EXPECT_FALSE(ran);
  ASSERT_GE(output_.size(), 4u);
  EXPECT_EQ(output_.substr(0, 2), "\r\n");
  EXPECT_EQ(output_.substr(output_.size() - 2), "\r\n");
  EXPECT_NE(output_.find("missing"), std::string::npos);
  EXPECT_EQ(output_.find(" at address "), std::string::npos);
}

TEST_F(run_frame_test, ctrl_c_does_not_stop_the_steps_and_is_given_back_after) {
  bool went_on = false;
  EXPECT_EQ(run([&] {
              start_run();
              raise(SIGINT);
              raise(SIGQUIT);
              went_on = true;
            }),
            0);
  EXPECT_TRUE(went_on);
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace runtime
