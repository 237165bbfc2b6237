/*
 * Copies the environment's values into strings as they are, and separately turns the typed thread
 * count into a number, falling back to an automatic one with a message.
 */
#include "runtime/settings.h"

#include <algorithm>
#include <cstdlib>

#include "host/number_text.h"
#include "host/shown_text.h"

namespace runtime {
namespace {

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // The copy keeps the setting independent of later changes to the environment; null is handled
  // first because a string cannot be built from it.
  return std::string(value);
}

std::string read_variable_or_empty(const char* name) {
  return read_variable(name).value_or("");
}

std::string read_character_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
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
  return read;
}

thread_choice choose_pass_threads(std::string_view typed, unsigned processors) {
  // The lower bound covers a processor count of 0: 0 gives 1, 3 stays 3 and 15 gives 8.
  const unsigned automatic = std::clamp(processors, 1u, automatic_thread_cap);
  if (typed.empty()) return {automatic, ""};
  unsigned count = 0;
  // A typed count is held only to most_threads, not to the processors: 64 is taken even with 2.
  if (host::read_number(typed, count) && count >= 1 && count <= most_threads) return {count, ""};
  return {automatic, "QUENDAR_THREADS=" + host::show_host_text(typed) +
                         " is not a number of threads from 1 to " + std::to_string(most_threads) +
                         ": " + std::to_string(automatic) + " used"};
}

}  // namespace runtime
