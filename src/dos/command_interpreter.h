// The command interpreter: runs in the process, so that a change of directory
// moves the program's own current directory, as one shared setting does on DOS.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_emulator.h"
#include "host/result.h"

namespace dos {

// What the interpreter writes its messages and built-in output through: the
// console output service (standard output at the display cursor).
using console_writer = std::function<void(std::string_view bytes)>;

// What the interpreter needs of the console.
struct console_services {
  console_writer write;     // what commands print to standard output
  console_writer complain;  // the interpreter's messages: a command that failed
  // Called just before an external program starts (may be empty): the screen
  // shows what the console has drawn, the cursor stands where the console
  // handed it over, and the terminal is in the colour the program's text takes.
  std::function<void()> prepare_for_program;
};

// What a command asked the interpreter for, as far as its caller keeps count.
enum class command_kind {
  other,             // a program, a drive letter, a bare DIR, an empty line
  change_directory,  // CD or CHDIR
  listing_to_file,   // DIR with its output redirected to a file
};

struct interpreter_outcome {
  // An external program had the terminal: the display cursor must be read
  // back from the terminal.
  bool external_program_ran = false;
  command_kind kind = command_kind::other;
  // The first message the interpreter wrote about the command through
  // `complain`, without its line end; none when it wrote none. A built-in
  // command that has one failed, and did nothing (a listing's old file stays).
  std::optional<std::string> complaint;
  // The host side of that message's failure, where a host file was behind
  // it: the host path concerned (describe_host_path) and the host's errno
  // value. Told for a target that could not be created, written or put in
  // place, a directory that could not be entered or read, and an input file
  // that could not be opened or read; none for any other message.
  std::optional<host::host_error> host_side;
  // A DOS program's output that may be cut short (dos_program_run's).
  std::optional<unkept_output> output_not_kept;
  // A program it found, or the DOSBox for it, that was not started
  // (program_file::refusal), or a search a link ended: as a line on
  // standard error tells it, shown safely (describe_program_refusal).
  std::optional<host::refusal> program_refusal;
};

// A command line with its redirections taken out.
struct command_line {
  std::string text;                        // each redirection replaced by one blank
  std::optional<std::string> input_file;   // "<FILE"
  std::optional<std::string> output_file;  // ">FILE" or ">>FILE"
  bool append = false;
  bool has_pipe = false;  // a "|" was there; it is not in text
};

// Takes the redirections out of a command's text: ">" or ">>" or "<",
// blanks, then a file name up to a blank, a "|" or the next redirection.
// The last of each kind wins.
command_line parse_command_line(std::string_view text);

// The first byte of name that a command line such as "CD\BBS\" + name
// takes as more than a part of one name in the path: a redirection (< or >),
// a pipe (|), a path separator (\ or /) or a control code (the tail cannot
// carry a CR, and takes a tab as a blank). std::nullopt when the command
// would name the folder of that very name; blanks, as the 12-column form
// holds them, are part of it.
std::optional<char> find_command_syntax_byte(std::string_view name);

// Runs one command tail (command_tail.h): count byte, "/C", a blank, the text, CR (or a bare
// CR with count 0). Never raises: every problem is a message, told in the outcome too.
interpreter_outcome run_interpreter(std::string_view command_tail, const console_services& console);

}  // namespace dos
