// Command execution: hands one command to the command interpreter and takes
// the screen back afterwards; and the string operations that build commands.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace runtime {

// Longest command the interpreter's tail can carry.
inline constexpr std::size_t max_command_length = 124;
// Longest string the program's strings can hold.
inline constexpr std::size_t max_string_length = 32767;

// Runs `command` through the command interpreter and returns when it has
// ended, whatever its outcome: the console is handed to the command and
// taken back afterwards. A command over 124 characters raises error 5 and
// starts nothing; no memory to run it raises error 7 after the take-back.
void run_command(std::string_view command,
                 std::source_location where = std::source_location::current());

// The listings a run's commands could not write, kept across the run for its
// end (run_frame). Which commands are listings the interpreter tells
// (dos::command_kind::listing_to_file); here each one counts as not written
// when it failed itself or when the last change of directory before it
// failed (it then lists another folder, or none). A failed change that no
// listing follows, and every failure of a program (DS.COM missing or
// failing), count for nothing.
struct unwritten_listings {
  int count = 0;
  // The first one's reason: the command, where it ran and the interpreter's
  // message, as "CD\BBS\AREA in C:\BBS: Invalid directory".
  std::string first_reason;
};
const unwritten_listings& read_unwritten_listings();

// Starts the count afresh: the frame's start of a run.
void forget_unwritten_listings();

// True when text holds a byte that no DOS name holds: a control code or the
// punctuation DOS forbids (dos::is_forbidden_in_dos_name). Put into a command
// as a name, it would name no file, and might redirect the command.
bool holds_forbidden_name_character(std::string_view text);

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
