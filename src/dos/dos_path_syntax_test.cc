/*
 * Runs split_dos_path over a table of typed paths and checks both results, the path left over and
 * whether the letter belongs to another drive. The drive is mounted first, because that verdict
 * depends on its letter; the cases take C as its own.
 */
#include "dos/dos_path_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/drive.h"
#include "support/drive_fixture.h"

namespace dos {
namespace {

using quendar_test::drive_test;

TEST_F(drive_test, paths_are_taken_apart_by_one_rule) {
  mount();
  struct path_case {
    std::string typed;
    bool other_drive;
    std::string path;
  };
  // Blanks inside a name must survive, since the 12-column form relies on them.
  for (const path_case& c : std::vector<path_case>{{"", false, ""},
                                                   {" \t\\BBS \t", false, "\\BBS"},
                                                   {"C:", false, ""},
                                                   {"c:\\BBS", false, "\\BBS"},
                                                   {" C:MAIL", false, "MAIL"},
                                                   {"D:\\BBS", true, "\\BBS"},
                                                   {"NEWS     OLD ", false, "NEWS     OLD"}}) {
    const dos_path_parts parts = split_dos_path(c.typed);
    EXPECT_EQ(parts.other_drive, c.other_drive) << c.typed;
    EXPECT_EQ(parts.path, c.path) << c.typed;
  }
}

}  // namespace
}  // namespace dos
