#include "app/area_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dos/drive.h"
#include "runtime/listing_input.h"
#include "runtime/text_console.h"
#include "support/raised_error.h"
#include "support/temporary_drive.h"

namespace {

namespace fs = std::filesystem;

// A throwaway drive with \BBS and its area MAIL, \BBS current, and the
// console on a display that shows nothing, its cursor where the progress
// screen leaves it.
class area_pass : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "BBS" / "MAIL");
    ASSERT_EQ(quendar_test::mount_as_drive(root_, root_ / "BBS"), "");
    runtime::start_console({host::terminal{}, {13, 1}, {true, nullptr, false, nullptr}});
  }
  void TearDown() override { runtime::close_all_files(); }

  void write_bbs_listing(const std::string& bytes) {
    std::ofstream(root_ / "BBS" / "DIR", std::ios::binary) << bytes;
  }
  std::string read(const fs::path& relative) {
    std::ifstream file(root_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  static std::string shown_name() {
    return runtime::row_text(runtime::console_screen(), 12).substr(36, 22);
  }

  quendar_test::temporary_folder folder_{"area_pass_"};
  const fs::path root_ = folder_.path();
};

using quendar_test::raised_by;

TEST_F(area_pass, names_that_no_dos_name_can_hold_run_no_command) {
  // Lines a hostile listing could hold: without the check, the first would
  // create EVIL, and each failed change would rewrite \BBS\DIR.
  const std::string listing =
      "A>EVIL       <DIR>         01-15-94   9:12a\r\n"
      "B|EVIL       <DIR>         01-15-94   9:12a\r\n"
      "\\            <DIR>         01-15-94   9:12a\r\n"
      "C\x1b[2J       <DIR>         01-15-94   9:12a\r\n"
      "MAIL         <DIR>         01-15-94   9:12a\r\n";
  write_bbs_listing(listing);
  app::run_area_pass();

  EXPECT_EQ(read("BBS/DIR"), listing);
  EXPECT_FALSE(fs::exists(root_ / "EVIL"));
  EXPECT_FALSE(fs::exists(root_ / "BBS" / "EVIL"));
  EXPECT_TRUE(fs::exists(root_ / "BBS" / "MAIL" / "DIR"));
  EXPECT_EQ(shown_name(), "MAIL                  ");
  EXPECT_EQ(dos::current_dos_path(), "\\BBS\\MAIL");
}

TEST_F(area_pass, a_failed_change_into_an_area_lists_bbs_without_disturbing_the_listing_read) {
  write_bbs_listing(
      "GHOST        <DIR>         01-15-94   9:12a\r\n"
      "MAIL         <DIR>         01-15-94   9:12a\r\n");
  app::run_area_pass();

  // "DIR>DIR" after the failed change replaced \BBS\DIR while the pass held
  // it open; the pass still read its second line.
  const std::string header = "\r\n Volume in drive C has no label\r\n";
  EXPECT_EQ(read("BBS/DIR").substr(0, header.size()), header);
  EXPECT_TRUE(fs::exists(root_ / "BBS" / "MAIL" / "DIR"));
  EXPECT_EQ(runtime::row_text(runtime::console_screen(), 13).substr(0, 17), "Invalid directory");
  EXPECT_EQ(dos::current_dos_path(), "\\BBS\\MAIL");
}

TEST_F(area_pass, a_listing_without_areas_runs_nothing_and_closes_its_file) {
  for (const std::string listing :
       {"", "\r\n Volume in drive C is WORK\r\n", "\x1aMAIL <DIR>\r\n"}) {
    write_bbs_listing(listing);
    app::run_area_pass();
    EXPECT_EQ(read("BBS/DIR"), listing);
    EXPECT_FALSE(fs::exists(root_ / "BBS" / "MAIL" / "DIR"));
    EXPECT_EQ(shown_name(), std::string(22, ' '));
    EXPECT_EQ(dos::current_dos_path(), "\\BBS");
    // File 3 was closed: it opens again.
    EXPECT_EQ(raised_by([] { runtime::open_input("DIR.", 3); }), 0);
    runtime::close_all_files();
  }
}

TEST_F(area_pass, a_missing_listing_ends_the_run_with_file_not_found) {
  EXPECT_EQ(raised_by(app::run_area_pass), 53);
  EXPECT_FALSE(fs::exists(root_ / "BBS" / "MAIL" / "DIR"));
}

}  // namespace
