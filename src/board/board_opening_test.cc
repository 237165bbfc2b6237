#include "board/board_opening.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "dos/board_folder.h"
#include "dos/drive_setting.h"
#include "host/posix.h"
#include "host/result.h"
#include "support/temporary_drive.h"

namespace board {
namespace {

namespace fs = std::filesystem;

// What a folder holds under the board's name, and what the search above the
// working directory and the opening of the folder as a set drive make of it:
// both go by one rule, so a board the search takes always opens, and a BBS
// the search stops at is refused by the opening for the same reason.
struct board_case {
  const char* name;
  std::function<void(const fs::path& home)> make;
  dos::board_folder_kind kind;
  // The opening's problem after "the drive HOME holds no folder BBS" ("" for
  // none; "-" for that sentence alone).
  std::string opening_tail;
};

// A refusal's text, so that a failed check shows it; "(none)" for none.
std::string tell(const std::optional<host::refusal>& refused) {
  return refused ? refused->text : "(none)";
}

TEST(board_opening, the_search_and_the_opening_find_the_board_by_one_rule) {
  quendar_test::temporary_folder folder{"board_opening_"};
  const fs::path base = fs::canonical(folder.path());
  fs::create_directory(base / "elsewhere");
  const auto file = [](const fs::path& path) { std::ofstream(path) << "x"; };
  const board_case cases[] = {
      {"folder", [](const fs::path& h) { fs::create_directory(h / "BBS"); },
       dos::board_folder_kind::found, ""},
      {"folder_in_lower_case", [](const fs::path& h) { fs::create_directory(h / "bbs"); },
       dos::board_folder_kind::found, ""},
      {"file", [&](const fs::path& h) { file(h / "BBS"); }, dos::board_folder_kind::no_folder,
       ": HOME/BBS is no folder on the drive"},
      {"link_followed",
       [](const fs::path& h) {
         fs::create_directory(h / "real");
         fs::create_directory_symlink("real", h / "BBS");
       },
       dos::board_folder_kind::found, ""},
      {"link_to_a_file",
       [&](const fs::path& h) {
         file(h / "real");
         fs::create_symlink("real", h / "BBS");
       },
       dos::board_folder_kind::no_folder, ": HOME/BBS is no folder on the drive"},
      {"link_not_followed",
       [](const fs::path& h) { fs::create_directory_symlink("../elsewhere", h / "BBS"); },
       dos::board_folder_kind::refused, ": HOME/BBS: link not followed: it leads out of the drive"},
      {"link_dangling", [](const fs::path& h) { fs::create_directory_symlink("gone", h / "BBS"); },
       dos::board_folder_kind::unreachable, ": HOME/BBS: link leads nowhere"},
      {"none", [](const fs::path& h) { fs::create_directory(h / "BBS.D"); },
       dos::board_folder_kind::absent, "-"},
      // Two entries DOS calls BBS: the one the drive's lookup finds decides.
      {"a_file_and_a_folder_of_one_dos_name",
       [&](const fs::path& h) {
         fs::create_directory(h / "bbs");
         file(h / "BBS");
       },
       dos::board_folder_kind::no_folder, ": HOME/BBS is no folder on the drive"},
  };
  for (const board_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = base / c.name;
    fs::create_directory(home);
    c.make(home);
    const std::string shown_home = home.string();
    auto held = host::posix::open_at(host::posix::at_working_directory, shown_home,
                                     host::posix::open_path | host::posix::open_folder);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(dos::look_for_board_folder({held->get(), shown_home}).kind, c.kind);
    const dos::drive_choice found = dos::choose_drive(nullptr, shown_home);
    const board_opening opened = open_board({std::nullopt, shown_home, "", "/"});
    std::string tail = c.opening_tail;
    if (const std::size_t at = tail.find("HOME"); at != std::string::npos)
      tail.replace(at, 4, shown_home);
    const std::string no_board = "the drive " + shown_home + " holds no folder BBS";
    switch (c.kind) {
      case dos::board_folder_kind::found:
        EXPECT_EQ(tell(found.problem), "(none)");
        EXPECT_EQ(found.setting.host_folder, shown_home);
        EXPECT_EQ(tell(opened.problem), "(none)");
        break;
      case dos::board_folder_kind::refused:
        // The board meant is here: the search stops, for the opening's reason.
        EXPECT_EQ(tell(found.problem),
                  "the board found at " + shown_home + " is refused: " + tail.substr(2));
        EXPECT_EQ(tell(opened.problem), no_board + tail);
        break;
      default:
        // No board here: the search goes on above.
        EXPECT_NE(found.setting.host_folder, shown_home);
        EXPECT_EQ(tell(found.problem).find("the board found at " + shown_home), std::string::npos);
        EXPECT_EQ(tell(opened.problem), tail == "-" ? no_board : no_board + tail);
    }
  }
}

// The lock and the look during the run are on the very \BBS the opening
// found: one put in its place before the lock is another board.
TEST(board_opening, the_lock_holds_the_folder_the_opening_found) {
  quendar_test::temporary_folder folder{"board_opening_"};
  const fs::path home = fs::canonical(folder.path());
  fs::create_directory(home / "BBS");
  const board_opening opened = open_board({std::nullopt, home.string(), "", "/"});
  ASSERT_EQ(tell(opened.problem), "(none)");
  fs::rename(home / "BBS", home / "OLD");
  fs::create_directory(home / "BBS");
  EXPECT_EQ(tell(lock_board()), "(none)");
  EXPECT_EQ(tell(judge_locked_board()),
            "the board's folder " + (home / "BBS").string() +
                " was moved away or replaced during the run; no further listing is written");
}

}  // namespace
}  // namespace board
