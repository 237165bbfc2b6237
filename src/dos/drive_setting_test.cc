#include "dos/drive_setting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/host_files.h"
#include "support/ordinary_user.h"
#include "support/temporary_drive.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

TEST(drive_setting, a_set_value_names_letter_and_folder) {
  struct setting_case {
    const char* value;
    char letter;
    std::string folder;
  };
  for (const setting_case& c : std::vector<setting_case>{{"D:/srv/bbs", 'D', "/srv/bbs"},
                                                         {"e:/srv", 'E', "/srv"},
                                                         {"/srv/bbs", 'C', "/srv/bbs"},
                                                         {"/", 'C', "/"},
                                                         {"relative/bbs", 'C', "relative/bbs"},
                                                         {"1:/x", 'C', "1:/x"}}) {
    const drive_choice choice = choose_drive(c.value, "/nowhere");
    EXPECT_FALSE(choice.problem) << choice.problem->text;
    EXPECT_EQ(choice.setting.letter, c.letter) << c.value;
    EXPECT_EQ(choice.setting.host_folder, c.folder) << c.value;
  }
}

TEST(drive_setting, an_empty_value_or_a_letter_alone_is_no_drive) {
  for (const char* value : {"", "C:", "d:"}) {
    const drive_choice choice = choose_drive(value, "/");
    ASSERT_TRUE(choice.problem) << value;
    EXPECT_NE(choice.problem->text.find("QUENDAR_DRIVE"), std::string::npos) << value;
    EXPECT_EQ(choice.setting.host_folder, "") << value;
  }
}

// An option's empty value is told as it was typed, not as the variable.
TEST(drive_setting, an_empty_option_is_told_as_typed) {
  const std::pair<const char*, std::string> cases[] = {
      {"", "--drive= names no folder: give --drive=FOLDER, the folder that holds \\BBS"},
      {"d:",
       "--drive names the drive letter D: but no folder: give --drive=FOLDER, the folder that "
       "holds \\BBS"}};
  for (const auto& [value, problem] : cases) {
    const drive_choice choice = choose_drive(value, "/", "--drive");
    ASSERT_TRUE(choice.problem) << value;
    EXPECT_EQ(choice.problem->text, problem) << value;
  }
}

// Unset: the nearest folder at or above the working directory that holds a
// folder DOS calls BBS, whatever its case on the host.
class board_search_test : public testing::Test {
 protected:
  std::string make(const std::string& path) {
    fs::create_directories(base_ / path);
    return (base_ / path).string();
  }
  void make_file(const std::string& path) { std::ofstream(base_ / path) << "x"; }

  quendar_test::temporary_folder folder_{"drive_setting_"};
  const fs::path base_ = fs::canonical(folder_.path());
};

TEST_F(board_search_test, finds_the_nearest_board_above) {
  make("outer/BBS");
  const std::string board = make("outer/board");
  const std::string mail = make("outer/board/bbs/Mail");
  for (const std::string& start : {board, mail, board + "/bbs", mail + "/."}) {
    const drive_choice choice = choose_drive(nullptr, start);
    EXPECT_FALSE(choice.problem) << start;
    EXPECT_EQ(choice.setting.host_folder, board) << start;
    EXPECT_EQ(choice.setting.letter, 'C') << start;
  }
  EXPECT_EQ(choose_drive(nullptr, make("outer/other")).setting.host_folder,
            (base_ / "outer").string());
}

TEST_F(board_search_test, a_file_or_a_dangling_link_named_bbs_is_no_board) {
  const std::string home = make("home");
  make_file("home/BBS");
  fs::create_directory_symlink("gone", base_ / "home/bbs");
  make("home/bbs.d");
  const drive_choice choice = choose_drive(nullptr, home);
  // Whatever the host's own root holds, the search never stops in home.
  EXPECT_NE(choice.setting.host_folder, home);
  if (choice.problem) {
    const std::string& problem = choice.problem->text;
    EXPECT_NE(problem.find("no board found"), std::string::npos) << problem;
    EXPECT_NE(problem.find(home), std::string::npos) << problem;
    EXPECT_NE(problem.find("QUENDAR_DRIVE"), std::string::npos) << problem;
  }
}

// A BBS that is a link is a board where a drive there would follow it: it
// stays inside the folder and is owned by root or by the owner of what it
// leads to. Any other stops the search with why; the nearest board is the
// one meant, and none further up is taken in its place.
TEST_F(board_search_test, a_link_named_bbs_is_a_board_where_the_drive_follows_it) {
  if (!quendar_test::runs_as_root()) GTEST_SKIP() << "giving links away takes root";
  make("outer/BBS");  // what the search must not fall back on
  struct link_case {
    const char* name;
    std::string target;
    unsigned link_owner;
    unsigned target_owner;
    std::string problem;  // "": a board
  };
  const std::string nobody = "nobody (uid 65534)";
  const link_case cases[] = {
      {"relative", "real", 0, 0, ""},
      {"absolute", "", 0, 0, ""},
      {"owner_matches", "real", quendar_test::nobody_id, quendar_test::nobody_id, ""},
      {"root_s_link", "real", 0, quendar_test::nobody_id, ""},
      {"out", "../../elsewhere", 0, 0, "link not followed: it leads out of the drive"},
      {"theirs", "real", quendar_test::nobody_id, 0,
       "link not followed: owned by " + nobody + ", what it leads to by root (uid 0)"},
  };
  make("elsewhere");
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = make(std::string("outer/") + c.name);
    const std::string real = make(std::string("outer/") + c.name + "/real");
    const fs::path link = base_ / "outer" / c.name / "BBS";
    fs::create_directory_symlink(c.target.empty() ? real : c.target, link);
    quendar_test::set_host_owner(real, c.target_owner, c.target_owner);
    quendar_test::set_link_owner(link, c.link_owner, c.link_owner);
    const drive_choice choice = choose_drive(nullptr, home);
    if (c.problem.empty()) {
      EXPECT_FALSE(choice.problem);
      EXPECT_EQ(choice.setting.host_folder, home);
      continue;
    }
    ASSERT_TRUE(choice.problem);
    EXPECT_EQ(choice.problem->text,
              "the board found at " + home + " is refused: " + link.string() + ": " + c.problem);
    EXPECT_EQ(choice.setting.host_folder, "");
  }
}

TEST(drive_setting, an_unknown_working_directory_is_no_drive) {
  EXPECT_TRUE(choose_drive(nullptr, "").problem);
  EXPECT_TRUE(choose_drive(nullptr, "/no/such/folder/anywhere").problem);
}

}  // namespace
}  // namespace dos
