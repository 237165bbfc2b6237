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
