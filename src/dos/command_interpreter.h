// The command interpreter: runs in the process, so that a change of directory
// moves the program's own current directory, as one shared setting does on DOS.
#pragma once

#include <functional>
#include <string_view>

namespace dos {

// What the interpreter writes its messages and built-in output through: the
// console output service (standard output at the display cursor).
using console_writer = std::function<void(std::string_view bytes)>;

struct interpreter_outcome {
  // An external program had the terminal: the display cursor must be read
  // back from the terminal.
  bool external_program_ran = false;
};

// Runs one command tail: count byte, "/C", a blank, the text, CR (or a bare
// CR with count 0). Never fails: every problem is a message and the run goes on.
interpreter_outcome run_interpreter(std::string_view command_tail, const console_writer& write);

}  // namespace dos
