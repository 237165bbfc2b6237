// The frame of a run of the program: its start, the normal end, and the end
// after a failure that raise_error (error_catalogue.h) raised. What the tool
// around it adds at those ends it hands in (frame_ends).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/result.h"

namespace runtime {

// What the tool around the frame does at its ends.
struct frame_ends {
  // The normal end, once files are closed and the terminal is given back:
  // tells what the run must still tell and gives the exit status;
  // stopped_because is the problem stop_run was handed, else "".
  std::function<int(std::string_view stopped_because)> end_normally;
  // A failure on a host file: what the tool knows of that file, appended to
  // the report's line on standard error ("; the listing was not written:
  // ..."), or "".
  std::function<std::string(const host::host_error& host_side)> explain_host_failure;
  // At either end, once the terminal is given back and the problems
  // tell_problem kept are told, before the end's own lines: lets out what
  // the tool held back to tell.
  std::function<void()> let_out_held;
};

// Runs the program's steps inside the frame and returns the exit status.
// Before the steps: Ctrl-C and Ctrl-\ stop affecting the program, SIGTERM/SIGHUP
// give the terminal modes back before the program dies of them, the terminal
// to draw on is chosen as terminal_type says (take_screen_terminal; its
// notice, if any, on standard error), and the console flags are fixed. After
// the steps (or end_run, or stop_run): the normal end, ends.end_normally's
// status, and before it the problems tell_problem kept, then
// ends.let_out_held. After a failure: the error report, the key prompt
// when standard input and output are both a terminal (drawn on or not) and
// the run is in its foreground, the end of the run, the kept problems and
// ends.let_out_held as at the normal end, the report's line on standard error too
// when standard output was redirected elsewhere, or always, with the host
// file and the host's reason (and ends.explain_host_failure's text), for a
// failure on a host file; and the error number as the status. Where standard
// error is the terminal that shows the report, that line tells only what the
// report does not: "quendar: ", the host file and the reason.
int run_in_frame(std::string_view terminal_type, const std::function<void()>& steps,
                 const frame_ends& ends);

// The program's first step: makes sure no file is open. Cannot fail.
void start_run();

// The normal end: files closed, the console's end-of-run step, signal
// handling and terminal modes given back, then frame_ends::end_normally.
// No later step runs.
[[noreturn]] void end_run();

// Ends the run as end_run does, handing problem to frame_ends::end_normally.
[[noreturn]] void stop_run(std::string problem);

// One line on standard error: "quendar: " and text (shown safely by its maker).
void tell_user(std::string_view text);

// A problem of the run, as a tell_user line: told at once where standard
// error is not the terminal the screens are drawn on (a file, a pipe, the
// journal), else kept and told in the order met once the terminal is given
// back, before what the end tells (frame_ends, a failure's line).
void tell_problem(std::string text);

// Whether a line of tell_user's could not be written: a run that lost one
// must not end with a status that says all went well.
bool lost_a_message();

}  // namespace runtime
