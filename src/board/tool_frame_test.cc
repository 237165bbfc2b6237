#include "board/tool_frame.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/exit_status.h"
#include "board/tally.h"
#include "runtime/error_catalogue.h"
#include "runtime/listing_input.h"
#include "runtime/run_frame.h"
#include "support/captured_streams.h"
#include "support/temporary_drive.h"

namespace board {
namespace {

// The program's frame and services the steps of these runs use.
using runtime::bad_file_name_or_number;
using runtime::build_error_report;
using runtime::end_of_file;
using runtime::end_run;
using runtime::error_text;
using runtime::file_already_open;
using runtime::file_not_found;
using runtime::illegal_function_call;
using runtime::input_past_end_of_file;
using runtime::internal_error;
using runtime::locate_failure;
using runtime::open_error_number;
using runtime::open_input;
using runtime::out_of_memory;
using runtime::out_of_string_space;
using runtime::raise_error;
using runtime::read_error_number;
using runtime::run_failure;
using runtime::start_run;

namespace fs = std::filesystem;

// Runs the frame on a throwaway drive with standard output sent to a file,
// as a caller that redirects it would; standard output is therefore not the
// console, and no key is awaited.
class tool_frame_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ / "BBS");
    ASSERT_EQ(setenv("QUENDAR_DRIVE", root_.c_str(), 1), 0);
  }
  void TearDown() override { unsetenv("QUENDAR_DRIVE"); }

  // Standard output goes to a file, and standard error to another one or,
  // with one_file, to the same.
  int run(const std::function<void()>& steps, bool one_file = false) {
    int status = -1;
    const quendar_test::captured_streams got = quendar_test::capture_standard_streams(
        [&] { status = run_program({}, steps, {}); }, one_file);
    output_ = got.output;
    errors_ = got.errors;
    return status;
  }

  quendar_test::temporary_folder folder_{"tool_frame_"};
  const fs::path root_ = folder_.path();
  std::string output_;
  std::string errors_;
};

TEST_F(tool_frame_test, normal_end_is_status_zero_and_stops_the_steps) {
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

TEST_F(tool_frame_test, failure_writes_the_report_and_exits_with_its_number) {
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

TEST_F(tool_frame_test, failure_closes_every_open_file) {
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
TEST_F(tool_frame_test, stray_exceptions_become_errors) {
  EXPECT_EQ(run([] { throw std::bad_alloc(); }), 7);
  EXPECT_NE(output_.find("\r\nOut of memory in module QUENDAR  at address "), std::string::npos);
  EXPECT_EQ(run([] { throw std::logic_error("x"); }), 51);
  EXPECT_NE(output_.find("\r\nInternal error in module "), std::string::npos);
}

// No drive: one line on standard error, nothing on standard output, no step run.
TEST_F(tool_frame_test, a_setting_that_names_no_folder_is_a_start_up_failure) {
  const std::string missing = (root_ / "missing").string();
  for (const std::string& value : {missing, std::string(), std::string("C:")}) {
    ASSERT_EQ(setenv("QUENDAR_DRIVE", value.c_str(), 1), 0);
    bool ran = false;
    EXPECT_EQ(run([&] { ran = true; }), 1) << value;
    EXPECT_FALSE(ran) << value;
    EXPECT_EQ(output_, "") << value;
    EXPECT_TRUE(errors_.starts_with("quendar: ")) << errors_;
    EXPECT_TRUE(errors_.ends_with("\n") && errors_.find('\n') == errors_.size() - 1) << errors_;
    EXPECT_NE(errors_.find("QUENDAR_DRIVE"), std::string::npos) << errors_;
    if (value == missing) {
      EXPECT_NE(errors_.find(missing), std::string::npos) << errors_;
    }
  }
}

// The report goes to standard output; its line is told on standard error
// too, unless both are one file.
TEST_F(tool_frame_test, a_redirected_report_is_also_told_on_standard_error) {
  auto fail = [] { raise_error(53); };
  EXPECT_EQ(run(fail), 53);
  EXPECT_TRUE(output_.starts_with("\r\nFile not found in module QUENDAR  at address "));
  EXPECT_TRUE(errors_.starts_with("quendar: File not found in module QUENDAR  at address "));
  EXPECT_EQ(output_.substr(2, output_.size() - 4), errors_.substr(9, errors_.size() - 10));

  EXPECT_EQ(run(fail, true), 53);
  EXPECT_EQ(output_.find("quendar:"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("File not found"), 2u);
}

// A failure on a host file names it and the host's reason on standard error,
// even where both streams are one file (which holds only the report's DOS
// text), and what it follows from when that file is a listing the run could
// not write; the report itself is the same as ever.
TEST_F(tool_frame_test, a_failure_on_a_host_file_names_it_on_standard_error) {
  fs::create_directories(root_ / "BBS" / "DIR");  // the listing of \BBS cannot be written
  const std::string drive = fs::canonical(root_).string();
  const std::string listing = drive + "/BBS/DIR";
  struct host_failure_case {
    std::function<void()> steps;
    bool one_file;
    int status;
    std::string told;  // what follows the report's line on standard error
  };
  const host_failure_case cases[] = {
      {[] { raise_error(75, host::host_error(EACCES, "open", "/srv/bbs/BBS/\x1b[2J")); }, false, 75,
       ": open /srv/bbs/BBS/\\x1b[2J: Permission denied"},
      {[] { raise_error(53, host::host_error(ENOENT, nullptr, "/srv/bbs/BBS/DIR")); }, true, 53,
       ": /srv/bbs/BBS/DIR: No such file or directory"},
      {[] {
         run_command("CD\\BBS");
         run_command("DIR>DIR");
         open_input("DIR.", 3);
       },
       false, 53,
       ": " + listing +
           ": No such file or directory; the listing was not written: DIR>DIR in C:\\BBS failed: "
           "File creation error (" +
           listing + ": Is a directory)"},
      // A listing elsewhere that could not be written is no cause of it.
      {[] {
         run_command("CD\\BBS");
         run_command("DIR>DIR\\X");
         run_command("DIR /W>OTHER");
         open_input("DIR.", 3);
       },
       false, 53, ": " + listing + ": No such file or directory"},
  };
  for (const host_failure_case& c : cases) {
    SCOPED_TRACE(c.told);
    EXPECT_EQ(run(
                  [&] {
                    start_run();
                    c.steps();
                  },
                  c.one_file),
              c.status);
    const std::string all = c.one_file ? output_ : errors_;
    ASSERT_TRUE(all.ends_with("\n")) << all;
    const std::string last = all.substr(all.rfind('\n', all.size() - 2) + 1);
    ASSERT_TRUE(last.starts_with("quendar: ")) << all;
    const std::string report_line = last.substr(9, last.find(": ", 9) - 9);
    EXPECT_TRUE(report_line.starts_with(std::string(error_text(c.status)) +
                                        " in module QUENDAR  at address "))
        << last;
    EXPECT_EQ(last, "quendar: " + report_line + c.told + "\n");
    // The report on standard output keeps its DOS text.
    EXPECT_NE(output_.find("\r\n" + report_line + "\r\n"), std::string::npos) << output_;
  }
}

// A run that could not write a listing ends with status 2: each listing
// not written told once in its place, instead of the interpreter's message
// about it, and the count last; other messages stay as the interpreter wrote
// them. The count starts afresh with every run.
TEST_F(tool_frame_test, unwritten_listings_are_each_told_once_and_the_count_last) {
  fs::create_directories(root_ / "BBS" / "BLOCKED");
  const std::string drive = fs::canonical(root_).string();
  const std::string blocked = "quendar: DIR>BLOCKED in C:\\BBS failed: File creation error (" +
                              drive + "/BBS/BLOCKED: Is a directory)\n";
  struct summary_case {
    std::vector<std::string_view> commands;
    int status;
    std::string errors;  // all of standard error
  };
  const summary_case cases[] = {
      {{"CD\\BBS", "DIR>BLOCKED"}, 2, blocked + "quendar: 1 listing could not be written\n"},
      {{"CD\\NOWHERE", "DIR>DIR", "CD\\BBS", "DIR>BLOCKED", "DIR>DIR"},
       2,
       "quendar: CD\\NOWHERE in C:\\ failed: Invalid directory (" + drive +
           "/NOWHERE: No such file or directory)\n" + blocked +
           "quendar: 2 listings could not be written\n"},
      {{"CD\\BBS", "DIR>DIR", "NOSUCH", "CD\\NOWHERE"},
       0,
       "Bad command or file name\r\nInvalid directory\r\n"},
  };
  for (const summary_case& c : cases) {
    EXPECT_EQ(run([&] {
                start_run();
                for (std::string_view command : c.commands)
                  run_command(command);
              }),
              c.status)
        << c.errors;
    EXPECT_EQ(output_, "") << c.errors;
    EXPECT_EQ(errors_, c.errors);
  }
}

// The messages of a failed change that no listing followed are let out at
// whichever end the run comes to, before that end's lines.
TEST_F(tool_frame_test, a_failed_change_no_listing_follows_is_told_at_every_end) {
  struct end_case {
    std::function<void()> end;
    int status;
    std::string after;  // standard error after the change's message, the report's line aside
  };
  const end_case cases[] = {
      {[] { end_run(); }, 0, ""},
      {[] { runtime::stop_run("the board was replaced"); }, 2, "quendar: the board was replaced\n"},
      {[] { raise_error(53); }, 53, ""},
  };
  for (const end_case& c : cases) {
    EXPECT_EQ(run([&] {
                start_run();
                run_command("CD\\NOWHERE");
                c.end();
              }),
              c.status)
        << c.after;
    // A failure's line on standard error is its report's text, last.
    const std::string report_line =
        output_.empty() ? "" : "quendar: " + output_.substr(2, output_.size() - 4) + "\n";
    EXPECT_EQ(errors_, "Invalid directory\r\n" + c.after + report_line) << c.status;
  }
}

// A failure ends with its own number and report, without the count: the
// listing not written told in its place, then the failure's line.
TEST_F(tool_frame_test, a_failure_after_an_unwritten_listing_keeps_its_number) {
  EXPECT_EQ(run([] {
              run_command("CD\\NOWHERE");
              run_command("DIR>DIR");
              raise_error(53);
            }),
            53);
  EXPECT_EQ(errors_, "quendar: CD\\NOWHERE in C:\\ failed: Invalid directory (" +
                         fs::canonical(root_).string() + "/NOWHERE: No such file or directory)\n" +
                         "quendar: " + output_.substr(2, output_.size() - 4) + "\n");
}

// The status of unwritten listings is no number a run can end with
// otherwise: not the start-up failure's, and no error number that the
// services raise, by name or from a host's errno value.
TEST(exit_status, unwritten_listings_have_a_status_of_their_own) {
  for (int number :
       {illegal_function_call, out_of_memory, out_of_string_space, internal_error,
        bad_file_name_or_number, file_not_found, file_already_open, input_past_end_of_file}) {
    EXPECT_NE(number, unwritten_listing_status);
  }
  for (int host_error = 0; host_error < 4096; ++host_error) {
    EXPECT_NE(open_error_number(host_error), unwritten_listing_status) << host_error;
    EXPECT_NE(read_error_number(host_error), unwritten_listing_status) << host_error;
  }
}

TEST_F(tool_frame_test, ctrl_c_does_not_stop_the_steps_and_is_given_back_after) {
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
}  // namespace board
