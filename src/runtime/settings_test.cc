#include "runtime/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/environment_variable.h"

namespace runtime {
namespace {

// Each variable lands in its own field, as it is.
TEST(settings, every_variable_is_read_into_its_own_field) {
  const quendar_test::scoped_environment_variable variables[] = {
      {"QUENDAR_DRIVE", "D:/srv/bbs"}, {"QUENDAR_DOSBOX", "/opt/dosbox"},
      {"QUENDAR_DOS_TIMEOUT", " 30s"}, {"TMPDIR", "/var/tmp"},
      {"PATH", "/usr/bin:tools"},      {"TERM", "xterm-256color"},
  };
  const settings read = read_settings();
  EXPECT_EQ(read.drive, "D:/srv/bbs");
  EXPECT_EQ(read.dosbox, "/opt/dosbox");
  EXPECT_EQ(read.dos_time_limit, " 30s");
  EXPECT_EQ(read.temporary_folder, "/var/tmp");
  EXPECT_EQ(read.program_path, "/usr/bin:tools");
  EXPECT_EQ(read.terminal_type, "xterm-256color");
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
}  // namespace runtime
