/*
 * Copies environment variables into a plain value through two small readers, one that keeps unset
 * apart from empty and one that merges them. Nothing is cached or checked, so each call sees the
 * environment afresh and bad text passes through unchanged.
 */
#include "board/settings.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/host_path.h"

namespace board {
namespace {

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, since a later setenv or putenv may change the text getenv points to.
  return std::string(value);
}

std::string read_variable_or_empty(const char* name) {
  return read_variable(name).value_or("");
}

std::string read_character_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    // An empty value falls through: LC_ALL="" with LC_CTYPE="C" gives "C", whatever LANG holds.
    if (std::string value = read_variable_or_empty(name); !value.empty()) return value;
  }
  return "";
}

}  // namespace

settings read_settings() {
  settings read;
  read.drive = read_variable("QUENDAR_DRIVE");
  read.dosbox = read_variable_or_empty("QUENDAR_DOSBOX");
  read.dos_time_limit = read_variable_or_empty("QUENDAR_DOS_TIMEOUT");
  read.read_ahead_threads = read_variable_or_empty("QUENDAR_THREADS");
  read.temporary_folder = read_variable_or_empty("TMPDIR");
  read.program_path = read_variable_or_empty("PATH");
  read.terminal_type = read_variable_or_empty("TERM");
  read.character_locale = read_character_locale();
  read.sudo_user_id = read_variable_or_empty("SUDO_UID");
  // Unset becomes "" here, which splits into no folders.
  read.followed_folders =
      host::split_leaving_out_empty(read_variable_or_empty("QUENDAR_FOLLOW"), ':');
  read.journal_stream = read_variable_or_empty("JOURNAL_STREAM");
  return read;
}

}  // namespace board
