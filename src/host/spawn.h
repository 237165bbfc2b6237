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
  int program_fd = -1;  // the file found; what runs is this file
  // argv[0] and the arguments after it.
  std::vector<std::string> words;
  // Host paths that may name the file, tried in order. One counts when, its
  // last component not followed, it leads to the file held (device and inode).
  std::vector<std::string> paths;
  int folder_fd = -1;  // the folder it runs in
  program_streams streams;
};

// Runs the program with this program's environment and the handling of
// Ctrl-C that the run found, and waits until it and everything it started
// have ended. before_start (unless empty) runs just before the fork. The
// start is by the first path that leads to the file held, so that a script's
// interpreter sees that path as the script's name; failing that, from the
// descriptor (a script's $0 is then /dev/fd/N), which only then is left
// open across the start. Fails with the errno value of a start that failed.
result<void> run_program(const program_start& start, const std::function<void()>& before_start);

// A host program started by its path, with its own streams and additions to
// this program's environment.
struct host_command {
  std::string path;                    // absolute
  std::vector<std::string> arguments;  // after argv[0], which is path
  // NAME=value entries that replace or join this program's environment.
  std::vector<std::string> environment_changes;
  int input_fd = -1;  // -1 keeps this program's own
  int output_fd = -1;
  int error_fd = -1;
};

// How a host command ended.
struct command_end {
  bool timed_out = false;  // stopped at the time limit
  bool exited = false;     // ended by exit(): status is its exit status
  int status = 0;          // the exit status, or the signal that ended it
};

// Runs the command with the handling of Ctrl-C that the run found and waits
// for it, at most limit_ms: then it is asked to end (SIGTERM) and, when it
// has not ended two seconds later, killed. Returns once it and everything
// it started have ended. Fails with the errno value of a start that failed.
result<command_end> run_host_command(const host_command& command, long long limit_ms);

}  // namespace host
