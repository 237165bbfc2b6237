#include "board/tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive.h"
#include "dos/process.h"
#include "host/posix.h"
#include "host/shown_text.h"
#include "host/tty_device.h"
#include "runtime/text_console.h"
#include "support/captured_streams.h"
#include "support/temporary_drive.h"

namespace board {
namespace {

namespace fs = std::filesystem;

using run_command_test = quendar_test::board_drive_test;

// Each case starts at the root of a drive holding \BBS, whose BLOCKED is a
// folder, so that "DIR>BLOCKED" cannot be written; no DS can be found.
TEST_F(run_command_test, the_run_counts_the_listings_its_commands_could_not_write) {
  fs::create_directory(root_ / "BBS" / "BLOCKED");
  dos::set_search_path(root_.string());
  const std::string drive = fs::canonical(root_).string();
  const std::string no_nowhere = " (" + drive + "/NOWHERE: No such file or directory)";
  const std::string blocked = drive + "/BBS/BLOCKED";
  const std::string blocked_failure =
      "DIR>BLOCKED in C:\\BBS failed: File creation error (" + blocked + ": Is a directory)";
  const std::string bad_switch = "DIR /W>DIR in C:\\BBS failed: Invalid switch - /W";
  const std::string nowhere_in_bbs =
      "CD\\NOWHERE in C:\\BBS failed: Invalid directory" + no_nowhere;
  struct tally_case {
    std::vector<std::string_view> commands;
    int count;
    std::vector<std::string> problems;  // in the run's order
    std::string latest_target;          // its host path, "" for none
    std::string latest_reason;
    int written;
  };
  const tally_case cases[] = {
      {{"CD\\BBS", "DS N/S", "DIR>DIR", "CD\\BBS\\BLOCKED", "DIR>DIR", "CD\\"}, 0, {}, "", "", 2},
      // A failed change: the listing that follows lists another folder, and
      // writes its file there.
      {{"CD\\NOWHERE", "DIR>DIR"},
       1,
       {"CD\\NOWHERE in C:\\ failed: Invalid directory" + no_nowhere},
       "",
       "",
       0},
      {{"CD\\BBS", "CD\\BBS\\NOWHERE     ", "DIR>DIR"},
       1,
       {"CD\\BBS\\NOWHERE in C:\\BBS failed: Invalid directory (" + drive +
        "/BBS/NOWHERE: No such file or directory)"},
       "",
       "",
       0},
      // Once per listing, however many commands failed for it.
      {{"CD\\BBS", "CD\\NOWHERE", "DIR>BLOCKED", "DIR>DIR"},
       1,
       {nowhere_in_bbs},
       blocked,
       blocked_failure,
       1},
      {{"CD\\BBS", "DIR>BLOCKED", "CD\\NOWHERE", "DIR>DIR"},
       2,
       {blocked_failure, nowhere_in_bbs},
       blocked,
       blocked_failure,
       0},
      {{"CD\\BBS", "DIR /W>DIR"}, 1, {bad_switch}, drive + "/BBS/DIR", bad_switch, 0},
      // A later listing that writes the same file clears it; one elsewhere does not.
      {{"CD\\BBS", "DIR /W>DIR", "DIR>DIR"}, 1, {bad_switch}, "", "", 1},
      {{"CD\\BBS", "DIR /W>DIR", "DIR>OTHER"}, 1, {bad_switch}, drive + "/BBS/DIR", bad_switch, 1},
      // What no listing follows, or what writes none, does not count.
      {{"CD\\NOWHERE", "CD\\BBS", "DIR>DIR"}, 0, {}, "", "", 1},
      {{"CD\\NOWHERE", "DIR", "CD\\"}, 0, {}, "", "", 0},
      {{"CD\\BBS", "DS N/S", "DS>DIR", "CD\\NOWHERE"}, 0, {}, "", "", 0},
  };
  for (const tally_case& c : cases) {
    ASSERT_EQ(quendar_test::mount_as_drive(root_, root_), "");
    forget_unwritten_listings();
    for (std::string_view command : c.commands)
      run_command(command);
    const unwritten_listings& unwritten = read_unwritten_listings();
    EXPECT_EQ(unwritten.count, c.count) << c.commands.back();
    EXPECT_EQ(unwritten.problems, c.problems) << c.commands.back();
    EXPECT_EQ(unwritten.written, c.written) << c.commands.back();
    EXPECT_EQ(unwritten.latest_target.has_value(), !c.latest_target.empty()) << c.commands.back();
    if (unwritten.latest_target && !c.latest_target.empty()) {
      EXPECT_EQ(unwritten.latest_target->host_path, c.latest_target) << c.commands.back();
      EXPECT_EQ(format_listing_failure(unwritten.latest_target->failure), c.latest_reason)
          << c.commands.back();
    }
  }
  forget_unwritten_listings();
  EXPECT_EQ(read_unwritten_listings().count, 0);
  EXPECT_EQ(read_unwritten_listings().written, 0);
  EXPECT_FALSE(read_unwritten_listings().latest_target);
}

// An area passed over runs no command, counts among the listings not
// written in the pass's order, and keeps its reason for the summary.
TEST_F(run_command_test, areas_passed_over_count_as_listings_not_written) {
  ASSERT_EQ(quendar_test::mount_as_drive(root_, root_), "");
  forget_unwritten_listings();
  pass_over_area("SEMI;C      ", "holds \";\"");
  run_command("CD\\NOWHERE");
  run_command("DIR>DIR");
  pass_over_area("X|Y", "holds \"|\"");
  const unwritten_listings& unwritten = read_unwritten_listings();
  EXPECT_EQ(unwritten.count, 3);
  ASSERT_EQ(unwritten.problems.size(), 3u);
  EXPECT_EQ(unwritten.problems[0], "the area SEMI;C was passed over: it holds \";\"");
  EXPECT_EQ(unwritten.problems[2], "the area X|Y was passed over: it holds \"|\"");
  forget_unwritten_listings();
  EXPECT_TRUE(read_unwritten_listings().problems.empty());
}

// A link of the folder that the drive does not follow and that may be meant
// as an area is an area passed over, told by its host path; one that leads
// nowhere is left out in silence, as DOSBox leaves it out.
TEST_F(run_command_test, links_not_followed_are_areas_passed_over_but_dangling_ones) {
  const quendar_test::temporary_folder outside("command_execution_outside_");
  fs::create_directories(root_ / "BBS" / "real");
  fs::create_symlink(outside.path(), root_ / "BBS" / "Out");
  fs::create_symlink("../../" + outside.path().filename().string(), root_ / "BBS" / "climb");
  fs::create_symlink("gone", root_ / "BBS" / "dangle");
  fs::create_symlink("real", root_ / "BBS" / "inside");
  forget_unwritten_listings();
  pass_over_unfollowed_links("\\BBS");
  const unwritten_listings& unwritten = read_unwritten_listings();
  EXPECT_EQ(unwritten.count, 2);
  std::vector<std::string> told = unwritten.problems;
  std::sort(told.begin(), told.end());
  const std::string board = fs::canonical(root_ / "BBS").string();
  const std::string out = fs::canonical(outside.path()).string();
  const std::string why = ": area passed over: link not followed: it leads out of the drive to " +
                          out + " (--follow=" + out + " or QUENDAR_FOLLOW would follow it)";
  EXPECT_EQ(told, (std::vector<std::string>{board + "/Out" + why, board + "/climb" + why}));
  forget_unwritten_listings();
}

// Without a screen on standard error, each problem is told there as it is
// met, in the run's order, and a listing not written once: its line in
// place of the interpreter's messages about it, those of the failed change
// before it too. Every other message is let out where it came: after the
// command, or, for a failed change no listing follows, at the next change
// or the run's end.
TEST_F(run_command_test, each_problem_is_told_once_in_the_runs_order) {
  fs::create_directory(root_ / "BBS" / "BLOCKED");
  dos::set_search_path(root_.string());
  const std::string drive = fs::canonical(root_).string();
  const std::string blocked_failure = "DIR>BLOCKED in C:\\BBS failed: File creation error (" +
                                      drive + "/BBS/BLOCKED: Is a directory)";
  const std::string gone_failure = "CD\\GONE in C:\\BBS failed: Invalid directory (" + drive +
                                   "/GONE: No such file or directory)";
  host::terminal no_display;
  no_display.size = {80, 25};
  auto to_output = [](std::string_view bytes) {
    static_cast<void>(host::write_standard_output(bytes));
  };
  auto to_error = [](std::string_view bytes) {
    static_cast<void>(host::write_standard_error(bytes));
  };
  runtime::start_console({no_display, {1, 1}, {false, to_output, false, to_error}});
  forget_unwritten_listings();
  const quendar_test::captured_streams got = quendar_test::capture_standard_streams([] {
    pass_over_area("SEMI;C      ", "holds \";\"");
    run_command("CD\\BBS");
    run_command("DIR>BLOCKED");
    run_command("NOSUCH");
    run_command("CD\\NOWHERE");
    run_command("CD\\BBS");
    run_command("CD\\GONE");
    run_command("DIR>BLOCKED");
    pass_over_area("X|Y", "holds \"|\"");
    run_command("CD\\LOST");
    let_out_held_complaints();
  });
  EXPECT_EQ(got.errors,
            "quendar: the area SEMI;C was passed over: it holds \";\"\n"
            "quendar: " +
                blocked_failure +
                "\n"
                "Bad command or file name\r\n"
                "Invalid directory\r\n"
                "quendar: " +
                gone_failure +
                "\n"
                "quendar: the area X|Y was passed over: it holds \"|\"\n"
                "Invalid directory\r\n");
  EXPECT_EQ(got.output, "");
  const unwritten_listings& unwritten = read_unwritten_listings();
  EXPECT_EQ(unwritten.count, 4);
  EXPECT_EQ(
      unwritten.problems,
      (std::vector<std::string>{"the area SEMI;C was passed over: it holds \";\"", blocked_failure,
                                gone_failure, "the area X|Y was passed over: it holds \"|\""}));
  forget_unwritten_listings();
}

// Each piece as its kind of text: the command, the directory and the
// message as DOS text, the host path and the reason as the host's.
TEST(listing_failure_text, each_piece_is_shown_as_its_kind_of_text) {
  struct text_case {
    bool utf8;
    listing_failure failure;
    std::string_view expected;
  };
  const text_case cases[] = {
      {false,
       {"CD\\BBS\\AREA", "C:\\BBS", "Invalid directory", std::nullopt, "", ""},
       "CD\\BBS\\AREA in C:\\BBS failed: Invalid directory"},
      {false,
       {"DIR>DIR", "C:\\BBS", "File creation error",
        host::host_error(EACCES, "open", "/srv/bbs/BBS/DIR"), "", ""},
       "DIR>DIR in C:\\BBS failed: File creation error (open /srv/bbs/BBS/DIR: Permission denied)"},
      {false,
       {"DIR>DIR", "C:\\BBS\\MAIL", "File creation error",
        host::host_error(host::posix::special_file_error, "open", "/srv/bbs/BBS/MAIL/DIR"), "", ""},
       "DIR>DIR in C:\\BBS\\MAIL failed: File creation error (open /srv/bbs/BBS/MAIL/DIR: not a "
       "regular file)"},
      // A DOS name's \x82 is é in code page 437; the host's "\xc3\xa9" is é in UTF-8.
      {true,
       {"CD\\CAF\x82\x1b[2J", "C:\\", "Invalid directory",
        host::host_error(ENOENT, "openat", "/srv/caf\xc3\xa9\n\x82"), "", ""},
       "CD\\CAF\xc3\xa9\\x1b[2J in C:\\ failed: Invalid directory (openat "
       "/srv/caf\xc3\xa9\\x0a\\x82: No "
       "such file or directory)"},
      {false,
       {"CD\\CAF\x82", "C:\\", "Invalid directory",
        host::host_error(ENOENT, nullptr, "/srv/caf\xc3\xa9"), "", ""},
       "CD\\CAF\\x82 in C:\\ failed: Invalid directory (/srv/caf\\xc3\\xa9: No such file or "
       "directory)"},
      // An area passed over: its name as DOS text, then why.
      {true,
       {"", "", "holds \";\", which DOSBox refuses in a name", std::nullopt, "SEMI;\x82", ""},
       "the area SEMI;\xc3\xa9 was passed over: it holds \";\", which DOSBox refuses in a name"},
      // A link passed over: its host path as the host's text, then why.
      {false,
       {"", "", "link not followed: it leads out of the drive", std::nullopt, "FILES",
        "/srv/bbs/BBS/fi\x1bles"},
       "/srv/bbs/BBS/fi\\x1bles: area passed over: link not followed: it leads out of the drive"},
  };
  for (const text_case& c : cases) {
    host::set_shown_text_utf8(c.utf8);
    EXPECT_EQ(format_listing_failure(c.failure), c.expected) << c.expected;
  }
  host::set_shown_text_utf8(false);
}

}  // namespace
}  // namespace board
