#include "runtime/command_execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive.h"
#include "dos/process.h"
#include "host/posix.h"
#include "host/shown_text.h"
#include "runtime/text_console.h"
#include "support/raised_error.h"
#include "support/temporary_drive.h"

// Allocations from this size up fail, so that the string operations meet a
// lack of memory on demand; everything else is the ordinary heap.
namespace {
std::size_t refuse_allocations_from = std::numeric_limits<std::size_t>::max();
}

void* operator new(std::size_t size) {
  if (size >= refuse_allocations_from) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size >= refuse_allocations_from) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace runtime {
namespace {

namespace fs = std::filesystem;

using quendar_test::raised_by;

using run_command_test = quendar_test::board_drive_test;

// The trailing blanks of a change of directory are ignored, so the same
// command can be made exactly 124 or 125 characters long.
TEST_F(run_command_test, at_124_characters_it_runs_at_125_nothing_starts) {
  std::string too_long = "CD\\BBS" + std::string(119, ' ');
  ASSERT_EQ(too_long.size(), 125u);
  EXPECT_EQ(raised_by([&] { run_command(too_long); }), 5);
  EXPECT_EQ(dos::current_dos_path(), "\\");

  run_command(too_long.substr(0, 124));
  EXPECT_EQ(dos::current_dos_path(), "\\BBS");
}

TEST_F(run_command_test, command_works_in_the_directory_an_earlier_one_made_current) {
  run_command("CD\\BBS");
  run_command("DIR>DIR");
  EXPECT_TRUE(fs::is_regular_file(root_ / "BBS" / "DIR"));
  EXPECT_FALSE(fs::exists(root_ / "DIR"));
  run_command("CD\\NOWHERE");  // a message, no error, nothing changed
  EXPECT_EQ(dos::current_dos_path(), "\\BBS");
}

// The interpreter's messages are drawn as they come where the display takes
// them; bound for standard error, they are held for the caller, all of a
// command's, and nothing is written.
TEST_F(run_command_test, messages_bound_for_standard_error_are_held_for_the_caller) {
  struct route_case {
    bool output_is_console;
    std::string_view command;
    std::string held;
    std::string on_row_1;
  };
  const route_case cases[] = {
      {false, "CD\\NOWHERE", "Invalid directory\r\n", ""},
      {false, "CD\\BBS", "", ""},
      {false, "NOSUCH", "Bad command or file name\r\n", ""},
      {true, "CD\\NOWHERE", "", "Invalid directory"},
  };
  for (const route_case& c : cases) {
    std::string written;
    host::terminal no_display;
    no_display.size = {80, 25};
    auto keep = [&written](std::string_view bytes) { written += bytes; };
    start_console({no_display, {1, 1}, {c.output_is_console, keep, false, keep}});
    const command_run ran = run_command(c.command);
    const std::string row = row_text(console_screen(), 1);
    EXPECT_EQ(ran.held_complaints, c.held) << c.command;
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), c.on_row_1) << c.command;
    EXPECT_EQ(written, "") << c.command;
    ASSERT_EQ(quendar_test::mount_as_drive(root_, root_), "");
  }
}

TEST(string_limits, concatenate_up_to_32767_characters) {
  EXPECT_EQ(concatenate("CD\\BBS\\", "MAIL        "), "CD\\BBS\\MAIL        ");
  EXPECT_EQ(concatenate("", ""), "");
  std::string half(16384, 'a');
  EXPECT_EQ(concatenate(half, std::string(16383, 'b')).size(), 32767u);
  EXPECT_EQ(raised_by([&] { concatenate(half, half); }), 5);
}

TEST(string_limits, assign_copies_or_takes_over) {
  std::string target = "old";
  const std::string source = "CD\\BBS\\NEWS";
  assign_string(source, target);
  EXPECT_EQ(target, source);
  EXPECT_NE(target.data(), source.data());  // no shared text

  std::string temporary(100, 't');
  const char* text = temporary.data();
  assign_string(std::move(temporary), target);
  EXPECT_EQ(target.data(), text);  // handed over whole
  EXPECT_EQ(raised_by([&] { assign_string(std::string(32768, 'x'), target); }), 5);
}

TEST(string_limits, no_memory_is_out_of_string_space) {
  std::string left(16000, 'l');
  std::string right(16000, 'r');
  std::string target;
  refuse_allocations_from = 30000;
  int joined = raised_by([&] { concatenate(left, right); });
  refuse_allocations_from = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(joined, 14);

  std::string source(31000, 's');
  refuse_allocations_from = 30000;
  int assigned = raised_by([&] { assign_string(source, target); });
  refuse_allocations_from = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(assigned, 14);
}

}  // namespace
}  // namespace runtime
