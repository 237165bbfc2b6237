#include "board/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/environment_variable.h"

namespace board {
namespace {

// Each variable lands in its own field, as it is.
TEST(settings, every_variable_is_read_into_its_own_field) {
  const quendar_test::scoped_environment_variable variables[] = {
      {"QUENDAR_DRIVE", "D:/srv/bbs"}, {"QUENDAR_DOSBOX", "/opt/dosbox"},
      {"QUENDAR_DOS_TIMEOUT", " 30s"}, {"QUENDAR_THREADS", "4 "},
      {"TMPDIR", "/var/tmp"},          {"PATH", "/usr/bin:tools"},
      {"TERM", "xterm-256color"},      {"SUDO_UID", "1000"},
      {"JOURNAL_STREAM", "8:4711"},
  };
  const settings read = read_settings();
  EXPECT_EQ(read.drive, "D:/srv/bbs");
  EXPECT_EQ(read.dosbox, "/opt/dosbox");
  EXPECT_EQ(read.dos_time_limit, " 30s");
  EXPECT_EQ(read.read_ahead_threads, "4 ");
  EXPECT_EQ(read.temporary_folder, "/var/tmp");
  EXPECT_EQ(read.program_path, "/usr/bin:tools");
  EXPECT_EQ(read.terminal_type, "xterm-256color");
  EXPECT_EQ(read.sudo_user_id, "1000");
  EXPECT_EQ(read.journal_stream, "8:4711");
}

// QUENDAR_FOLLOW is split as PATH is, an empty folder left out.
TEST(settings, the_followed_folders_are_split_at_colons) {
  const struct {
    std::optional<std::string> value;
    std::vector<std::string> folders;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"/mnt/cdrom", {"/mnt/cdrom"}},
      {"/mnt/cdrom:/srv/big files", {"/mnt/cdrom", "/srv/big files"}},
      {"/a::/b:", {"/a", "/b"}},
      {":rel:", {"rel"}},
  };
  for (const auto& c : cases) {
    const quendar_test::scoped_environment_variable follow{"QUENDAR_FOLLOW", c.value};
    EXPECT_EQ(read_settings().followed_folders, c.folders) << c.value.value_or("(unset)");
  }
}

// The character set's locale is the first of LC_ALL, LC_CTYPE and LANG that
// is set and not empty.
TEST(settings, the_character_locale_is_the_first_variable_that_says_one) {
  struct case_t {
    std::optional<std::string> all, ctype, lang;
    std::string locale;
  };
  const case_t cases[] = {
      {"C", "en_US.UTF-8", "de_DE.UTF-8", "C"},
      {"", "en_US.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"},
      {std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE.UTF-8"},
      {std::nullopt, "", "", ""},
  };
  for (const case_t& c : cases) {
    const quendar_test::scoped_environment_variable all{"LC_ALL", c.all};
    const quendar_test::scoped_environment_variable ctype{"LC_CTYPE", c.ctype};
    const quendar_test::scoped_environment_variable lang{"LANG", c.lang};
    EXPECT_EQ(read_settings().character_locale, c.locale);
  }
}

// An empty QUENDAR_DRIVE is no drive, an unset one means the board above the
// working directory: the two must stay apart.
TEST(settings, an_empty_drive_setting_is_not_an_unset_one) {
  {
    const quendar_test::scoped_environment_variable empty{"QUENDAR_DRIVE", ""};
    EXPECT_EQ(read_settings().drive, std::optional<std::string>(""));
  }
  const quendar_test::scoped_environment_variable unset{"QUENDAR_DRIVE", std::nullopt};
  EXPECT_EQ(read_settings().drive, std::nullopt);
  const quendar_test::scoped_environment_variable no_type{"TERM", std::nullopt};
  EXPECT_EQ(read_settings().terminal_type, "");
}

}  // namespace
}  // namespace board
