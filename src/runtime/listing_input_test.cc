#include "runtime/listing_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "host/posix.h"
#include "runtime/error_catalogue.h"
#include "support/non_regular_files.h"
#include "support/raised_error.h"
#include "support/temporary_drive.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;

// A throwaway drive of its own for each test, mounted at its root.
class listing_input_test : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(quendar_test::mount_as_drive(root_, root_), ""); }
  void TearDown() override { close_all_files(); }

  void write_listing(const std::string& bytes) {
    std::ofstream(root_ / "DIR", std::ios::binary) << bytes;
    dos::forget_drive_folder_names();  // made behind the drive, as by a program
  }

  // Every line of the file, read as the area pass does: test, then read.
  std::vector<std::string> read_all(const std::string& bytes) {
    write_listing(bytes);
    open_input("DIR.", 3);
    std::vector<std::string> lines;
    std::string line;
    while (!end_of_file(3)) {
      read_line(3, line);
      lines.push_back(line);
    }
    close_all_files();
    return lines;
  }

  quendar_test::temporary_folder folder_{"listing_input_"};
  const fs::path root_ = folder_.path();
};

using quendar_test::raised_by;

using lines = std::vector<std::string>;

struct reading_case {
  std::string name;
  std::string bytes;
  lines expected;
};

TEST_F(listing_input_test, lines_follow_the_text_file_rules) {
  const reading_case cases[] = {
      {"empty file", "", {}},
      {"CR LF ends lines", "A\r\nB\r\n", {"A", "B"}},
      {"lone CR ends a line", "A\rB\r", {"A", "B"}},
      {"last line without an end", "A\r\nB", {"A", "B"}},
      {"LF alone stays in the line", "A\nB\r\n", {"A\nB"}},
      {"CR after such an LF stays too", "A\n\rB\r\nC", {"A\n\rB", "C"}},
      {"only one CR after the LF", "A\n\r\rB", {"A\n\r", "B"}},
      {"LF after a CR LF starts the next line", "A\r\n\nB", {"A", "\nB"}},
      {"CR CR LF gives an empty line", "A\r\r\nB", {"A", "", "B"}},
      {"a bare line end", "\r\n", {""}},
      {"NUL does not part an LF from its CR", std::string("A\n\0\rB\r", 6), {"A\n\rB"}},
      {"Ctrl-Z ends the data for good",
       "A\r\nB\x1A"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"Ctrl-Z first",
       "\x1A"
       "A\r\n",
       {}},
      {"Ctrl-Z after a CR", "A\r\x1A\n", {"A"}},
      {"other bytes unchanged", "\t \xE9\xFF\x7F\x01\r\n", {"\t \xE9\xFF\x7F\x01"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_all(c.bytes), c.expected) << c.name;
}

TEST_F(listing_input_test, nul_bytes_in_the_middle_are_dropped) {
  EXPECT_EQ(read_all(std::string("A\0B\0\r\n\0", 7)), (lines{"AB", ""}));
}

TEST_F(listing_input_test, long_lines_and_buffer_edges_deliver_whole_lines) {
  std::string long_line(1300, 'x');
  EXPECT_EQ(read_all(long_line + "\r\nB"), (lines{long_line, "B"}));

  // CR as the last byte of the first 512, its LF the first of the next 512.
  std::string first(511, 'a');
  EXPECT_EQ(read_all(first + "\r\nB\r\n"), (lines{first, "B"}));
  // An LF at a buffer edge, followed by its CR in the next buffer.
  EXPECT_EQ(read_all(first + "\n\rB\r\n"), (lines{first + "\n\rB"}));
  // Ctrl-Z as the first byte of the second buffer.
  std::string full(510, 'c');
  EXPECT_EQ(read_all(full + "\r\n\x1A" + "D\r\n"), (lines{full}));
}

TEST_F(listing_input_test, line_over_the_string_limit_is_refused) {
  write_listing(std::string(32768, 'x'));
  open_input("DIR.", 3);
  std::string line;
  EXPECT_EQ(raised_by([&] { read_line(3, line); }), 5);

  close_all_files();
  write_listing(std::string(32767, 'x') + "\r\n");
  open_input("DIR.", 3);
  read_line(3, line);
  EXPECT_EQ(line.size(), 32767u);
}

TEST_F(listing_input_test, read_past_the_end_is_error_62) {
  write_listing("A\r\n\x1A");
  open_input("DIR.", 3);
  std::string line;
  read_line(3, line);
  EXPECT_TRUE(end_of_file(3));
  EXPECT_EQ(raised_by([&] { read_line(3, line); }), 62);
  EXPECT_EQ(line, "A");  // the variable keeps its text
}

TEST_F(listing_input_test, refusals_raise_their_numbers) {
  std::string line;
  EXPECT_EQ(raised_by([] { open_input("DIR.", 3); }), 53);  // no such file
  fs::create_directory(root_ / "DIR");
  dos::forget_drive_folder_names();
  EXPECT_EQ(raised_by([] { open_input("DIR.", 3); }), 53);  // a folder is no file
  fs::remove(root_ / "DIR");

  write_listing("A\r\n");
  EXPECT_EQ(raised_by([] { open_input("DIR.", 0); }), 52);
  EXPECT_EQ(raised_by([] { open_input("DIR.", 256); }), 52);
  EXPECT_EQ(raised_by([] { end_of_file(3); }), 52);  // not open
  EXPECT_EQ(raised_by([&] { read_line(4, line); }), 52);
  open_input("DIR.", 3);
  EXPECT_EQ(raised_by([] { open_input("DIR.", 3); }), 55);
  close_all_files();
  EXPECT_EQ(raised_by([] { end_of_file(3); }), 52);  // closed
}

// A refusal on the listing file names its host path and the host's reason;
// a refusal of the program's own making (a file number) has no host side.
TEST_F(listing_input_test, refusals_of_the_host_name_the_file_and_its_reason) {
  const std::string drive = fs::canonical(root_).string();
  ASSERT_TRUE(quendar_test::make_special_file(root_ / "FIFO", quendar_test::special_kind::fifo));
  fs::create_directory(root_ / "FOLDER");
  write_listing("A\r\n");
  struct host_side_case {
    std::string_view name;
    int file_number;
    int number;
    std::string host_path;  // "" for no host side
    int host_error;
  };
  const host_side_case cases[] = {
      {"NOFILE.", 3, 53, drive + "/NOFILE", ENOENT},
      {"folder", 3, 53, drive + "/FOLDER", ENOENT},
      {"FIFO.", 3, 75, drive + "/FIFO", host::posix::special_file_error},
      {"\\NOWHERE\\DIR.", 3, 53, drive + "/NOWHERE/DIR", ENOENT},
      {"DIR.", 0, 52, "", 0},
  };
  for (const host_side_case& c : cases) {
    const std::optional<run_failure> failure =
        quendar_test::failure_raised_by([&] { open_input(c.name, c.file_number); });
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->number, c.number) << c.name;
    EXPECT_EQ(failure->host_side.has_value(), !c.host_path.empty()) << c.name;
    if (failure->host_side && !c.host_path.empty()) {
      EXPECT_EQ(failure->host_side->path, c.host_path) << c.name;
      EXPECT_EQ(failure->host_side->number, c.host_error) << c.name;
    }
  }
  open_input("DIR.", 3);
  const std::optional<run_failure> again =
      quendar_test::failure_raised_by([] { open_input("DIR.", 3); });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->number, 55);
  EXPECT_FALSE(again->host_side);
}

// A read the host refuses: /proc/self/mem at its start, memory never mapped,
// gives EIO; the failure names the file as it was opened.
TEST(listing_input_reads, a_refused_read_names_the_file_and_its_reason) {
  ASSERT_EQ(quendar_test::mount_as_drive("/proc/self", "/proc/self"), "");
  const std::string& drive = dos::drive_host_folder();
  open_input("MEM", 3);
  const std::optional<run_failure> failure =
      quendar_test::failure_raised_by([] { end_of_file(3); });
  close_all_files();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number, 57);
  ASSERT_TRUE(failure->host_side);
  EXPECT_EQ(failure->host_side->path, drive + "/mem");
  EXPECT_EQ(failure->host_side->number, EIO);
}

TEST_F(listing_input_test, failure_names_the_callers_location) {
  int line = 0;
  try {
    line = __LINE__ + 1;
    open_input("NOFILE.", 3);
  } catch (const run_failure& failure) {
    EXPECT_EQ(failure.number, 53);
    EXPECT_EQ(static_cast<int>(failure.where.line()), line);
    EXPECT_STREQ(fs::path(failure.where.file_name()).filename().c_str(), "listing_input_test.cc");
    return;
  }
  ADD_FAILURE() << "no error raised";
}

// The name is taken in the current directory at the moment of opening, and
// the open file is read on after the directory has changed.
TEST_F(listing_input_test, opens_in_the_current_directory_and_reads_on_after_a_change) {
  fs::create_directories(root_ / "BBS" / "MAIL");
  std::ofstream(root_ / "BBS" / "DIR", std::ios::binary) << "BBS\r\nSECOND\r\n";
  ASSERT_TRUE(dos::change_directory("\\BBS"));
  open_input("DIR.", 3);
  std::string line;
  read_line(3, line);
  ASSERT_TRUE(dos::change_directory("\\BBS\\MAIL"));
  read_line(3, line);
  EXPECT_EQ(line, "SECOND");
  EXPECT_TRUE(end_of_file(3));
}

}  // namespace
}  // namespace runtime
