/*
 * Builds the --help and --version texts and answers whichever of the two options comes first among
 * the arguments. The help text is put together on each call from a fixed part, the DOS layer's
 * time limits and the exit_statuses table, so a changed limit or status shows up without an edit
 * here. Nothing is kept between calls.
 */
#include "runtime/program_options.h"

#include "dos/dos_emulator.h"
#include "host/tty_device.h"

#ifndef QUENDAR_VERSION
#error "the build defines QUENDAR_VERSION from the project's version"
#endif

namespace runtime {

std::string show_exit_status(int status) {
  return status == any_error_number ? "n" : std::to_string(status);
}

std::string version_text() {
  return std::string("quendar ") + QUENDAR_VERSION;
}

std::string usage_text() {
  std::string text = R"(Usage: quendar [--help | --version]

Runs DS N/S in \BBS of a ZORVALIN PBBS board, writes the DOS listing of \BBS
into \BBS\DIR, and a fresh listing DIR into every area directory that listing
names, while an 80x25 text screen shows the area being worked on.
Other arguments are ignored. See quendar(1).

Settings (environment):
  QUENDAR_DRIVE  [L:]folder: the host folder that is the root of drive L
                 (C when no letter is given). Unset: the nearest folder at or
                 above the working directory that holds a folder BBS.
  PATH           where DS.COM, DS.EXE or DS.BAT is looked for after \BBS.
  QUENDAR_DOSBOX the DOSBox that runs a DOS program (a path, or a name looked
                 up on PATH). Unset: dosbox on PATH.
  QUENDAR_DOS_TIMEOUT
                 seconds a DOS program may run before DOSBox is stopped
)";
  // The fixed text ends with a line feed, so the 17 spaces start a new line under the setting's
  // description.
  text += "                 (" + std::to_string(dos::min_dos_time_limit) + " to " +
          std::to_string(dos::max_dos_time_limit) +
          "; unset: " + std::to_string(dos::default_dos_time_limit) + ").\n";
  text += "\nExit status:\n";
  for (const exit_status_entry& entry : exit_statuses) {
    const std::string shown = show_exit_status(entry.status);
    // Pads the status to five columns: "0" gets four spaces. A status shown in more than five
    // characters would wrap the unsigned subtraction round to a huge count. The README test
    // expects this same padding.
    text += "  " + shown + std::string(5 - shown.size(), ' ') + std::string(entry.meaning) + "\n";
  }
  return text;
}

std::optional<int> answer_option(std::span<const char* const> arguments) {
  for (const char* argument : arguments) {
    // A null pointer counts as an empty word, since a string_view cannot be built from null.
    const std::string_view word = argument == nullptr ? "" : argument;
    if (word == "--help" || word == "-h") {
      host::write_standard_output(usage_text());
      return EXIT_SUCCESS;
    }
    if (word == "--version") {
      host::write_standard_output(version_text() + "\n");
      return EXIT_SUCCESS;
    }
  }
  return std::nullopt;
}

}  // namespace runtime
