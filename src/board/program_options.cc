/*
 * Reads the command line into program_options and writes the texts that answer --help and
 * --version. read_options only records what was asked and returns at the first wrong argument;
 * answer_option is the part that writes. The usage text is built from the exit status table and
 * the dos layer's limits, so a change to either shows up in --help.
 */
#include "board/program_options.h"

#include "board/board_opening.h"
#include "board/settings.h"
#include "dos/dos_emulator.h"
#include "dos/read_ahead_hooks.h"
#include "host/posix.h"
#include "host/shown_text.h"
#include "host/tty_device.h"
#include "runtime/run_frame.h"

#ifndef QUENDAR_VERSION
#error "the build defines QUENDAR_VERSION from the project's version"
#endif

namespace board {
namespace {

// These are kept without the "=", so the code that cuts out a value skips one character more than
// their length.
constexpr std::string_view drive_option = "--drive";
constexpr std::string_view follow_option = "--follow";

std::string quote_argument(std::string_view argument) {
  return "'" + host::show_host_text(argument) + "'";
}

// The options read so far go back along with the problem, so a caller must look at problem before
// it uses them.
options_reading refuse(options_reading reading, std::string problem) {
  reading.problem = host::refusal{std::move(problem)};
  return reading;
}

// An answer wins over a check; the first answer over a later one.
void take_action(program_options& options, program_action action) {
  // With "--check --help" the action is check, which is no answer, so show_usage replaces it. With
  // "--help --check" the action already is an answer and stays.
  const bool answering = options.action == program_action::show_usage ||
                         options.action == program_action::show_version;
  if (answering || (action == program_action::check && options.action != program_action::run))
    return;
  options.action = action;
}

}  // namespace

std::string show_exit_status(int status) {
  return status == any_error_number ? "n" : std::to_string(status);
}

std::string version_text() {
  return std::string("quendar ") + QUENDAR_VERSION;
}

std::string usage_text() {
  std::string text =
      R"(Usage: quendar [--drive=[L:]FOLDER] [--follow=DIR]... [--check|--help|--version]
Runs DS N/S in \BBS of a ZORVALIN PBBS board, then writes the DOS listing DIR
into \BBS and every area directory it names, on a text screen. See quendar(1).

  --drive=[L:]FOLDER  drive L's root folder (C by default), over QUENDAR_DRIVE;
                      else the caller's nearest folder at or above with BBS.
  --follow=DIR        follow links into host folder DIR too (may be repeated).
  --check             tell what a run would do; write, run and lock nothing.
  --help, --version   this text; the version.

Environment:
  QUENDAR_DRIVE       as --drive; QUENDAR_FOLLOW=DIR:DIR... as --follow.
  PATH                where DS.COM, DS.EXE or DS.BAT is looked for after \BBS.
  QUENDAR_DOSBOX      DOSBox to run: a path or a name on PATH (unset: dosbox).
)";
  text += "  QUENDAR_DOS_TIMEOUT seconds a DOS program may run (" +
          std::to_string(dos::min_dos_time_limit) + " to " +
          std::to_string(dos::max_dos_time_limit) +
          "; unset: " + std::to_string(dos::default_dos_time_limit) + ").\n";
  text += "  QUENDAR_THREADS     threads the area pass uses (1 to " +
          std::to_string(dos::most_threads) + "; unset: up to " +
          std::to_string(dos::automatic_thread_cap) + ").\n";
  text += "\nExit status:\n";
  for (const exit_status_entry& entry : exit_statuses) {
    const std::string shown = show_exit_status(entry.status);
    // The status is padded to five columns, "0" getting four spaces. The subtraction is unsigned,
    // so a shown status must not be longer than five characters or the count would wrap to a huge
    // number.
    text += "  " + shown + std::string(5 - shown.size(), ' ') + std::string(entry.meaning) + "\n";
  }
  text += check_status_text;
  return text;
}

options_reading read_options(std::span<const char* const> arguments) {
  options_reading reading;
  program_options& options = reading.options;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // A null argument is read as an empty word, which does not start with "-" and is refused just
    // below.
    const std::string_view word = arguments[i] == nullptr ? "" : arguments[i];
    // After "--" even a word like "--help" is refused here, since the program takes no operands. A
    // lone "-" counts as an operand too.
    if (options_ended || word == "-" || !word.starts_with("-"))
      return refuse(reading,
                    "unexpected argument " + quote_argument(word) + suggest_drive_option(word));
    if (word == "--") {
      options_ended = true;
    } else if (word == "--help" || word == "-h") {
      take_action(options, program_action::show_usage);
    } else if (word == "--version") {
      take_action(options, program_action::show_version);
    } else if (word == "--check") {
      take_action(options, program_action::check);
    } else if (word == drive_option) {
      if (i + 1 == arguments.size() || arguments[i + 1] == nullptr)
        return refuse(reading, "option '--drive' requires an argument");
      // The next word is taken whatever it looks like, so "--drive --check" names a drive
      // "--check". Moving i on keeps the loop from reading that word again as an option.
      options.drive = arguments[++i];
    } else if (word.starts_with("--drive=")) {
      // "--drive=" sets an empty string, which is not the same as leaving drive unset.
      options.drive = std::string(word.substr(drive_option.size() + 1));
    } else if (word == follow_option) {
      if (i + 1 == arguments.size() || arguments[i + 1] == nullptr)
        return refuse(reading, "option '--follow' requires an argument");
      options.followed_folders.emplace_back(arguments[++i]);
    } else if (word.starts_with("--follow=")) {
      options.followed_folders.emplace_back(word.substr(follow_option.size() + 1));
    } else if (word.starts_with("--help=") || word.starts_with("--version=") ||
               word.starts_with("--check=")) {
      // This branch must stand before the general "--" one, which would call "--help=all"
      // unrecognized. Only the part before "=" is quoted.
      return refuse(reading, "option " + quote_argument(word.substr(0, word.find('='))) +
                                 " doesn't allow an argument");
    } else if (word.starts_with("--")) {
      // Abbreviations end here as well: "--dri=/a" matches none of the names above and is quoted
      // whole.
      return refuse(reading, "unrecognized option " + quote_argument(word));
    } else {
      // A cluster of short options, "-hx": each letter is one.
      for (const char letter : word.substr(1)) {
        // In "-hv" the h is recorded first and the v then refuses the whole command line, so the
        // recorded answer does not count.
        if (letter != 'h')
          return refuse(reading, "invalid option -- " + quote_argument(std::string(1, letter)));
        take_action(options, program_action::show_usage);
      }
    }
  }
  return reading;
}

// Any action other than show_version gives the usage text, so the caller must pass only one of the
// two answers.
int answer_option(program_action action) {
  const std::string text =
      action == program_action::show_version ? version_text() + "\n" : usage_text();
  if (auto written = host::write_standard_output(text); !written) {
    runtime::tell_user("write error: " +
                       host::show_host_text(host::posix::describe_error(written.error())));
    return start_up_failure_status;
  }
  return EXIT_SUCCESS;
}

}  // namespace board
