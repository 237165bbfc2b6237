// The run-time error catalogue: the error numbers and raise_error, the one
// fatal path; the texts of the numbers, the host's errno values as error
// numbers, the failure location and the report text.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "host/result.h"

namespace runtime {

// Error numbers the services raise by name.
inline constexpr int illegal_function_call = 5;
inline constexpr int out_of_memory = 7;
inline constexpr int out_of_string_space = 14;
inline constexpr int internal_error = 51;
inline constexpr int bad_file_name_or_number = 52;
inline constexpr int file_not_found = 53;
inline constexpr int file_already_open = 55;
inline constexpr int input_past_end_of_file = 62;

// What raise_error throws. Only run_program catches it, to write the report
// and end the run; unit tests catch it to see which error a service raised.
struct run_failure {
  int number;
  std::source_location where;
  // The host call that failed, the host file it failed on and the host's
  // errno value; none where no host file was behind it.
  std::optional<host::host_error> host_side = std::nullopt;
};

// The one way every service reports a failure: error `number` (1-255) at the
// program's call of the failing service. Does not return: the report, the key
// prompt and the end of the run follow, and no later step runs. A failure on
// a host file gives its host side too, which the end of the run tells on
// standard error.
[[noreturn]] void raise_error(int number,
                              std::source_location where = std::source_location::current());
[[noreturn]] void raise_error(int number, host::host_error host_side,
                              std::source_location where = std::source_location::current());

// The eight characters every report names the module by.
inline constexpr std::string_view module_name = "QUENDAR ";

// The text of error `number`; "Unprintable error" for a number without one.
std::string_view error_text(int number);

// The error number for a refusal to open the listing file, from the host's
// errno value (53 for any reason without a number of its own).
int open_error_number(int host_error);

// The error number for a refused read of the listing file (75 for any
// reason without a number of its own).
int read_error_number(int host_error);

// Where a failure happened, in the report's segment:offset form.
struct failure_location {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// Maps the program's call site to a stable location: the segment is a fixed
// hash of the source file's base name (so it does not depend on where the
// tree was built), the offset holds the line in its upper ten bits and the
// column (capped at 63) in its lower six, so offset / 64 is the line.
failure_location locate_failure(const std::source_location& where);
failure_location locate_failure(std::string_view file_name, unsigned line, unsigned column);

// "SSSS:OOOO" in upper-case hexadecimal with leading zeros.
std::string format_location(failure_location location);

// The report of error `number`: CR LF, the text, " in module QUENDAR  at
// address SSSS:OOOO", CR LF.
std::string build_error_report(int number, failure_location location);

// The report's one line, without its line ends.
std::string build_error_line(int number, failure_location location);

// A message for the host's standard error: "quendar: ", the text, LF.
std::string build_host_message(std::string_view text);

// The host side of a failure as a message names it (host::describe), shown
// as host text (host::show_host_text): "open /srv/bbs/BBS/DIR: Permission
// denied", or without the call where none is known.
std::string format_host_side(const host::host_error& host_side);

}  // namespace runtime
