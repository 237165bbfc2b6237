// Child processes: fork, exec and wait, wrapped once. A program starts from a
// descriptor or a path checked to lead to it, and the wait covers everything
// it started.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/result.h"

namespace host {

// Where a child's standard input and output go: -1 keeps this program's own.
struct program_streams {
  int input_fd = -1;
  int output_fd = -1;
};

// A program file that was found and is held open, and how it is started.
struct program_start {
  int program_fd = -1;  // the file found (O_PATH will do); what runs is this file
  // argv[0] and the arguments after it.
  std::vector<std::string> words;
  // NAME=value entries that replace or join this program's environment.
  std::vector<std::string> environment_changes;
  int folder_fd = -1;  // the folder it runs in
  program_streams streams;
};

// Runs the program with this program's environment (and its changes) and
// the handling of Ctrl-C that the run found, and waits until it has ended:
// what it leaves running is its own, as after a shell's command.
// before_start (unless empty) runs just before the fork. The start is from
// the descriptor, so no name is looked up between the check and the start:
// a script's interpreter gets /dev/fd/N as the script's name, and only for a
// program the host cannot start otherwise (a script) is the descriptor left
// open across the start. Fails with the errno value of a start that failed.
result<void> run_program(const program_start& start, const std::function<void()>& before_start);

// A host program started from the descriptor it was found by, with its own
// streams and additions to this program's environment.
struct host_command {
  int program_fd = -1;                 // the program found (O_PATH will do)
  std::string name;                    // argv[0]
  std::vector<std::string> arguments;  // after argv[0]
  // NAME=value entries that replace or join this program's environment.
  std::vector<std::string> environment_changes;
  int input_fd = -1;  // -1 keeps this program's own
  int output_fd = -1;
  int error_fd = -1;
  // A descriptor (3 or above) left open in the command under its own
  // number, or -1: a folder the command is to reach as /proc/self/fd/N.
  int kept_fd = -1;
  // Readable when the run is to end (run_with_ending_signals_held's watch),
  // or -1: the command is then stopped as at the time limit.
  int ending_watch_fd = -1;
};

// How a host command ended.
struct command_end {
  bool timed_out = false;       // stopped at the time limit
  bool stopped_to_end = false;  // stopped because the run is ending
  bool exited = false;          // ended by exit(): status is its exit status
  int status = 0;               // the exit status, or the signal that ended it
};

// Runs the command with the handling of Ctrl-C that the run found and waits
// for it, at most limit_ms, or until ending_watch_fd is readable: then it is
// asked to end (SIGTERM) and, when it has not ended two seconds later,
// killed. Returns once it has ended; what it left running is its own. A
// command dies with this program (SIGTERM). Fails with the errno value of a
// start that failed.
result<command_end> run_host_command(const host_command& command, long long limit_ms);

// Whether a process of this id is there, another user's too: false only
// when the host says there is none. An id no process can have (0, negative,
// beyond the host's range) counts as there, so that it is never taken for a
// run that ended.
bool process_exists(long long process_id);

}  // namespace host
