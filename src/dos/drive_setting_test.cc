#include "dos/drive_setting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    EXPECT_EQ(choice.problem, "") << c.value;
    EXPECT_EQ(choice.setting.letter, c.letter) << c.value;
    EXPECT_EQ(choice.setting.host_folder, c.folder) << c.value;
  }
}

TEST(drive_setting, an_empty_value_or_a_letter_alone_is_no_drive) {
  for (const char* value : {"", "C:", "d:"}) {
    const drive_choice choice = choose_drive(value, "/");
    EXPECT_NE(choice.problem.find("QUENDAR_DRIVE"), std::string::npos) << value;
    EXPECT_EQ(choice.setting.host_folder, "") << value;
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
    EXPECT_EQ(choice.problem, "") << start;
    EXPECT_EQ(choice.setting.host_folder, board) << start;
    EXPECT_EQ(choice.setting.letter, 'C') << start;
  }
  EXPECT_EQ(choose_drive(nullptr, make("outer/other")).setting.host_folder,
            (base_ / "outer").string());
}

TEST_F(board_search_test, a_file_or_a_link_named_bbs_is_no_board) {
  const std::string home = make("home");
  make_file("home/BBS");
  make("elsewhere/BBS");
  fs::create_directory_symlink(base_ / "elsewhere/BBS", base_ / "home/bbs");
  make("home/bbs.d");
  const drive_choice choice = choose_drive(nullptr, home);
  // Whatever the host's own root holds, the search never stops in home.
  EXPECT_NE(choice.setting.host_folder, home);
  if (!choice.problem.empty()) {
    EXPECT_NE(choice.problem.find("no board found"), std::string::npos) << choice.problem;
    EXPECT_NE(choice.problem.find(home), std::string::npos) << choice.problem;
    EXPECT_NE(choice.problem.find("QUENDAR_DRIVE"), std::string::npos) << choice.problem;
  }
}

TEST(drive_setting, an_unknown_working_directory_is_no_drive) {
  EXPECT_NE(choose_drive(nullptr, "").problem, "");
  EXPECT_NE(choose_drive(nullptr, "/no/such/folder/anywhere").problem, "");
}

}  // namespace
}  // namespace dos
