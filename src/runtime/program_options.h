// The two options a Unix user expects of any program. The run itself takes
// no arguments, and every other argument is ignored, as callers may pass some.
#pragma once

#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/run_frame.h"

namespace runtime {

// The entry for every status that is a run-time error's number.
inline constexpr int any_error_number = -1;

// One exit status of a run and what it means, in a line of --help.
struct exit_status_entry {
  int status;  // any_error_number for the error numbers, shown as "n"
  std::string_view meaning;
};

// Every exit status of a run, in the order --help lists them; the manual
// page's EXIT STATUS and the README list the same ones.
inline constexpr std::array<exit_status_entry, 4> exit_statuses = {{
    {EXIT_SUCCESS, "the run completed and wrote every listing"},
    {start_up_failure_status, "no drive: QUENDAR_DRIVE is unusable, or no board was found"},
    {unwritten_listing_status, "the run completed, but one listing or more could not be written"},
    {any_error_number, "the run ended with the error report of error n (53: File not found)"},
}};

// How an entry's status is shown: its number, or "n".
std::string show_exit_status(int status);

// "quendar 1.0.0", the project's version.
std::string version_text();

// The short usage: what the program does, its settings with their defaults,
// its exit statuses (exit_statuses).
std::string usage_text();

// The first of --help (or -h) and --version among the arguments (the
// program's name not included) is answered on standard output, and its exit
// status (0) returned; std::nullopt when neither is there and the run is to
// go on. Answering touches neither the drive nor the terminal.
std::optional<int> answer_option(std::span<const char* const> arguments);

}  // namespace runtime
