// The frame of a run: its start, the normal end, and the one fatal path.
#pragma once

#include <functional>
#include <source_location>

namespace runtime {

// What raise_error throws. Only run_program catches it, to write the report
// and end the run; unit tests catch it to see which error a service raised.
struct run_failure {
  int number;
  std::source_location where;
};

// The one way every service reports a failure: error `number` (1-255) at the
// program's call of the failing service. Does not return: the report, the key
// prompt and the end of the run follow, and no later step runs.
[[noreturn]] void raise_error(int number,
                              std::source_location where = std::source_location::current());

// Runs the program's steps inside the frame and returns the exit status.
// Before the steps: the drive named by QUENDAR_DRIVE is mounted (a setting
// that names no folder is a start-up failure: its text between line ends on
// standard output, status 1), Ctrl-C and Ctrl-\ stop affecting the program,
// the console flags are fixed, and SIGTERM/SIGHUP give the terminal modes
// back before the program dies of them. After the steps (or end_run): the
// normal end, status 0. After a failure: the error report, the key prompt
// when standard input and output are both the console, the end of the run,
// and the error number as the status.
int run_program(const std::function<void()>& steps);

// The program's first step: makes sure no file is open. Cannot fail.
void start_run();

// The normal end: files closed, the console's end-of-run step, signal
// handling and terminal modes given back, exit status 0. No later step runs.
[[noreturn]] void end_run();

}  // namespace runtime
