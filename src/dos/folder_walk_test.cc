#include "dos/folder_walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "support/drive_fixture.h"
#include "support/host_files.h"

namespace dos {
namespace {

using quendar_test::dos_names_of;
using quendar_test::drive_test;
namespace fs = std::filesystem;

// The folder a walk passed on its way is kept for the next walk through it
// only while its parent still holds it under that name: one moved away (out
// of the drive, even) or replaced is not walked through again.
TEST_F(drive_test, a_folder_kept_from_the_last_walk_is_taken_only_where_it_still_is) {
  make_folder("BBS/A");
  make_folder("BBS/B");
  make_file("BBS/B/OLD.TXT");
  mount();
  ASSERT_TRUE(change_directory("\\BBS\\A"));
  ASSERT_TRUE(change_directory("\\"));
  // Replaced by another folder of the same name.
  fs::rename(host("BBS"), host("BBS.OLD"));
  make_folder("BBS/B");
  make_file("BBS/B/NEW.TXT");
  ASSERT_TRUE(change_directory("\\BBS\\B"));
  EXPECT_EQ(dos_names_of(list_folder("").value()), std::set<std::string>{"NEW.TXT"});
  // Moved out of the drive.
  ASSERT_TRUE(change_directory("\\"));
  fs::rename(host("BBS"), base_ + "/outside/BBS");
  EXPECT_EQ(change_directory("\\BBS\\B").error(), ENOENT);
  EXPECT_EQ(locate_dos_file("\\BBS\\B\\DIR").error(), ENOENT);
}

}  // namespace
}  // namespace dos
