#include "runtime/program_options.h"

#include <cstdlib>

#include "host/tty_device.h"

#ifndef QUENDAR_VERSION
#error "the build defines QUENDAR_VERSION from the project's version"
#endif

namespace runtime {

std::string version_text() {
  return std::string("quendar ") + QUENDAR_VERSION;
}

std::string usage_text() {
  return R"(Usage: quendar [--help | --version]

Runs DS N/S in \BBS of a ZORVALIN PBBS board, writes the DOS listing of \BBS
into \BBS\DIR, and a fresh listing DIR into every area directory that listing
names, while an 80x25 text screen shows the area being worked on.
Other arguments are ignored.

Settings (environment):
  QUENDAR_DRIVE  [L:]folder: the host folder that is the root of drive L
                 (C when no letter is given). Unset: the nearest folder at or
                 above the working directory that holds a folder BBS.
  PATH           where DS.COM, DS.EXE or DS.BAT is looked for after \BBS.
  QUENDAR_DOSBOX the DOSBox that runs a DOS program (a path, or a name looked
                 up on PATH). Unset: dosbox on PATH.
  QUENDAR_DOS_TIMEOUT
                 seconds a DOS program may run before DOSBox is stopped
                 (1 to 86400; unset: 600).

Exit status:
  0    the run completed
  1    no drive: QUENDAR_DRIVE is unusable, or no board was found
  n    the run ended with the error report of error n (53: File not found)

See quendar(1).
)";
}

std::optional<int> answer_option(std::span<const char* const> arguments) {
  for (const char* argument : arguments) {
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
