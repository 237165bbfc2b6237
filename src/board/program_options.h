// The command line of a Unix tool: quendar [--drive=[L:]FOLDER]
// [--follow=DIR]... [--check] [--help] [--version]. Anything else stops the program before it does
// anything, so that a mistyped command line never becomes a run that rewrites every listing and
// runs DS.
#pragma once

#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/exit_status.h"
#include "host/result.h"

namespace board {

// The entry for every status that is a run-time error's number.
inline constexpr int any_error_number = -1;

// One exit status of a run and what it means, in a line of --help.
struct exit_status_entry {
  int status;  // any_error_number for the error numbers, shown as "n"
  std::string_view meaning;
};

// What --check's statuses mean, after the run's table in --help.
inline constexpr std::string_view check_status_text =
    "  With --check: the status a run would end with (0, 2 or n); 1 as above.\n";

// Every exit status of a run, in the order --help lists them; the manual
// page's EXIT STATUS and the README list the same ones.
inline constexpr std::array<exit_status_entry, 4> exit_statuses = {{
    {EXIT_SUCCESS, "the run completed and wrote every listing"},
    {start_up_failure_status,
     "nothing done: a wrong argument or drive, a busy board, or a lost message"},
    {unwritten_listing_status,
     "a listing or DOS output not written, a program refused, or \\BBS replaced"},
    {any_error_number, "the run ended with the error report of error n (53: File not found)"},
}};

// How an entry's status is shown: its number, or "n".
std::string show_exit_status(int status);

// "quendar 1.0.0", the project's version.
std::string version_text();

// The short usage: what the program does, its options and settings with
// their defaults, its exit statuses (exit_statuses).
std::string usage_text();

// What the command line asks for: a run, a check of the board (--check),
// or an answer.
enum class program_action { run, check, show_usage, show_version };

struct program_options {
  program_action action = program_action::run;
  // --drive's value, the last one given; it wins over QUENDAR_DRIVE.
  std::optional<std::string> drive;
  // --follow's values, each one given, in order.
  std::vector<std::string> followed_folders;
};

// The options, or the first problem with them.
struct options_reading {
  program_options options;
  // Set: the command line is refused. The message without the program's
  // name, its argument shown safely: "unrecognized option '--x'".
  std::optional<host::refusal> problem;
};

// Reads the arguments (the program's name not included) as GNU's
// getopt_long would, without abbreviations: --drive=VALUE or --drive VALUE
// (and so --follow),
// --check, --help or -h, --version, "--" ending the options. Every argument
// is looked at before any is acted on, so that a wrong one stops even a
// --help; of --help and --version the first one given is answered, with or
// without --check.
options_reading read_options(std::span<const char* const> arguments);

// Answers show_usage or show_version on standard output; 0, or 1 with a
// message on standard error when the text could not be written (as GNU tools
// do for a full disk or a closed pipe).
int answer_option(program_action action);

}  // namespace board
