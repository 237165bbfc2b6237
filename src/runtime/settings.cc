#include "runtime/settings.h"

#include <cstdlib>

namespace runtime {
namespace {

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string read_variable_or_empty(const char* name) {
  return read_variable(name).value_or("");
}

}  // namespace

settings read_settings() {
  settings read;
  read.drive = read_variable("QUENDAR_DRIVE");
  read.dosbox = read_variable_or_empty("QUENDAR_DOSBOX");
  read.dos_time_limit = read_variable_or_empty("QUENDAR_DOS_TIMEOUT");
  read.temporary_folder = read_variable_or_empty("TMPDIR");
  read.program_path = read_variable_or_empty("PATH");
  read.terminal_type = read_variable_or_empty("TERM");
  return read;
}

}  // namespace runtime
