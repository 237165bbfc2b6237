#include "runtime/run_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tty_device.h"
#include "runtime/error_catalogue.h"
#include "runtime/text_console.h"
#include "support/captured_streams.h"

namespace runtime {
namespace {

// What the tool's hooks were handed, and the program's frame run with them,
// standard output and error each into a file.
struct frame_run {
  int status = -1;
  std::string errors;
  std::vector<std::string> stopped_because;  // one per call of end_normally
  bool steps_ran_on = false;
};

frame_run run(const std::function<void()>& steps, bool with_hooks = true) {
  frame_run got;
  frame_ends ends;
  if (with_hooks) {
    ends.end_normally = [&](std::string_view stopped_because) {
      got.stopped_because.emplace_back(stopped_because);
      tell_user("summary");
      return stopped_because.empty() ? 0 : 2;
    };
    ends.explain_host_failure = [](const host::host_error& host_side) {
      return "; known of " + host_side.path;
    };
  }
  const quendar_test::captured_streams streams = quendar_test::capture_standard_streams([&] {
    got.status = run_in_frame(
        "",
        [&] {
          steps();
          got.steps_ran_on = true;
        },
        ends);
  });
  got.errors = streams.errors;
  return got;
}

// The normal end and a stop hand the tool what stopped the run (nothing, or
// stop_run's problem) once the terminal is given back, and its status is the
// run's; a failure passes the normal end by and ends with its number.
TEST(run_frame, the_tool_is_handed_each_end_and_gives_its_status) {
  struct end_case {
    std::function<void()> steps;
    int status;
    std::vector<std::string> stopped_because;
    bool summarized;      // the tool's line on standard error
    bool ran_on = false;  // the steps returned
  };
  const end_case cases[] = {
      {[] {}, 0, {""}, true, true},
      {[] { end_run(); }, 0, {""}, true},
      {[] { stop_run("the board was replaced"); }, 2, {"the board was replaced"}, true},
      {[] { raise_error(53, host::host_error(ENOENT, "open", "/srv/bbs/BBS/DIR")); },
       53,
       {},
       false},
  };
  for (const end_case& c : cases) {
    const frame_run got = run(c.steps);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.steps_ran_on, c.ran_on);
    EXPECT_EQ(got.stopped_because, c.stopped_because);
    EXPECT_EQ(got.errors.find("quendar: summary\n") != std::string::npos, c.summarized)
        << got.errors;
  }
}

// A failure on a host file names it on standard error, followed by what the
// tool knows of it; without hooks the frame ends with 0 or the error alone.
TEST(run_frame, a_failure_on_a_host_file_is_told_with_what_the_tool_adds) {
  const auto fail = [] { raise_error(53, host::host_error(ENOENT, "open", "/srv/bbs/BBS/DIR")); };
  const frame_run told = run(fail);
  EXPECT_TRUE(told.errors.ends_with(
      ": open /srv/bbs/BBS/DIR: No such file or directory; known of /srv/bbs/BBS/DIR\n"))
      << told.errors;

  const frame_run bare = run(fail, false);
  EXPECT_EQ(bare.status, 53);
  EXPECT_TRUE(bare.errors.ends_with(": open /srv/bbs/BBS/DIR: No such file or directory\n"))
      << bare.errors;
  EXPECT_EQ(run([] {}, false).status, 0);
}

// Problems are told at once where standard error shows no screen, so that
// a journal or cron mail gets each in its place; where it shows the screen
// they wait until the terminal is given back, in the order met, before what
// the end tells.
TEST(run_frame, problems_are_told_in_their_place_or_once_the_screen_is_given_back) {
  const int shown_nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(shown_nowhere, 0);
  auto start_on = [](int display_fd, bool error_is_terminal) {
    host::terminal display;
    display.size = {80, 25};
    display.output_fd = display_fd;
    auto to_output = [](std::string_view bytes) {
      static_cast<void>(host::write_standard_output(bytes));
    };
    auto to_error = [](std::string_view bytes) {
      static_cast<void>(host::write_standard_error(bytes));
    };
    start_console({display, {1, 1}, {false, to_output, error_is_terminal, to_error}});
  };
  struct problem_case {
    int display_fd;
    bool error_is_terminal;
    bool fails;
    std::string told;  // standard error, the failure's line taken out
  };
  const problem_case cases[] = {
      {-1, false, false, "quendar: A\nduring\nquendar: B\nquendar: summary\n"},
      {shown_nowhere, false, false, "quendar: A\nduring\nquendar: B\nquendar: summary\n"},
      {-1, true, false, "quendar: A\nduring\nquendar: B\nquendar: summary\n"},
      {shown_nowhere, true, false, "during\nquendar: A\nquendar: B\nquendar: summary\n"},
      {-1, false, true, "quendar: A\nduring\nquendar: B\n"},
      {shown_nowhere, true, true, "during\nquendar: A\nquendar: B\n"},
  };
  for (const problem_case& c : cases) {
    const std::string where = std::to_string(&c - cases);
    const frame_run got = run([&] {
      start_on(c.display_fd, c.error_is_terminal);
      tell_problem("A");
      static_cast<void>(host::write_standard_error("during\n"));
      tell_problem("B");
      if (c.fails) raise_error(53, host::host_error(ENOENT, "open", "/srv/bbs/BBS/DIR"));
    });
    start_on(-1, false);
    std::string told = got.errors;
    if (c.fails) {
      // The failure's line comes last of all.
      const std::size_t line = told.rfind("quendar: ", told.size() - 2);
      ASSERT_NE(line, std::string::npos) << told;
      EXPECT_TRUE(told.substr(line).starts_with("quendar: File not found in module ")) << told;
      EXPECT_TRUE(
          told.ends_with(": open /srv/bbs/BBS/DIR: No such file or directory; known of "
                         "/srv/bbs/BBS/DIR\n"))
          << told;
      told.erase(line);
    }
    EXPECT_EQ(told, c.told) << where;
  }
  close(shown_nowhere);
}

}  // namespace
}  // namespace runtime
