// Command execution: hands one command to the command interpreter and takes
// the screen back afterwards; and the string operations that build commands.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

#include "dos/command_interpreter.h"

namespace runtime {

// Longest command the interpreter's tail can carry.
inline constexpr std::size_t max_command_length = 124;
// Longest string the program's strings can hold.
inline constexpr std::size_t max_string_length = 32767;

// What one command did: the interpreter's outcome and the command tail it
// was handed, for the caller to judge (the board's tally).
struct command_run {
  dos::interpreter_outcome outcome;
  std::string tail;
  // The interpreter's messages that were bound for standard error, as its
  // bytes: held back, so that the caller either lets them out
  // (write_failure_message) or tells the failure in words of its own.
  std::string held_complaints;
};

// Runs `command` through the command interpreter and returns when it has
// ended, whatever its outcome: the console is handed to the command and
// taken back afterwards. Its messages are drawn as they come where the
// display takes them (draws_failure_messages), else held in the result.
// A command over 124 characters raises error 5 and starts nothing; no
// memory to run it raises error 7 after the take-back, the messages it had
// held let out first (write_failure_message).
command_run run_command(std::string_view command,
                        std::source_location where = std::source_location::current());

// left followed by right; over 32,767 characters raises error 5, no memory
// for it error 14.
std::string concatenate(std::string_view left, std::string_view right,
                        std::source_location where = std::source_location::current());

// target takes the text of source and its previous text is released. A
// temporary source is handed over whole; any other is copied, so the two
// never share text, and no memory for the copy raises error 14. A source
// over 32,767 characters raises error 5.
void assign_string(std::string&& source, std::string& target,
                   std::source_location where = std::source_location::current());
void assign_string(const std::string& source, std::string& target,
                   std::source_location where = std::source_location::current());

}  // namespace runtime
