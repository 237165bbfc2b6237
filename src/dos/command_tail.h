// The command tail: how a command travels to the command interpreter. Built
// by the run-time's command execution, read back by the interpreter; both
// sides use this one pair.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// The tail the interpreter receives: count byte, "/C", a blank, the command,
// CR; for the empty command the count 0 and a bare CR. The command must be
// short enough for the count byte (the run-time allows 124 characters).
std::string build_command_tail(std::string_view command);

// The command a tail carries: the text after "/C" up to the carriage return
// or the end of the count, whichever comes first. Empty for a count of 0 and
// for a tail without "/C" (there is no interactive interpreter to stay in).
std::string extract_command_text(std::string_view command_tail);

}  // namespace dos
