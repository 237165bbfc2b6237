// The frame of a run: its start, the normal end, and the end after a failure
// that raise_error (error_catalogue.h) raised.
#pragma once

#include <functional>
#include <span>

#include "runtime/board_survey.h"

namespace runtime {

// The exit status of a run that did nothing: a wrong command line, no usable
// or trusted drive, another run on the board, --help or --version not
// written; and of a run that would have ended with 0 but lost a message.
inline constexpr int start_up_failure_status = 1;

// The exit status of a run that completed its steps but could not write
// every listing (read_unwritten_listings), or that stopped because its board
// was replaced (stop_if_board_replaced); no error number is 2.
inline constexpr int unwritten_listing_status = 2;
static_assert(unwritten_listing_status != start_up_failure_status);

// What --check does once the board is open: reads it and tells.
using board_check = std::function<check_report(const drive_survey& drive)>;

// Runs the program's steps inside the frame and returns the exit status.
// First of all, a write to a reader that went away becomes an error to count
// (catch_pipe_signal). Before the steps: the settings are read once (read_settings) and handed to
// the layers below as plain values; the command line (arguments, the
// program's name not included) is read (read_options): a wrong one, and
// --help or --version, end here; the board is opened (open_board) and locked
// (lock_board): a problem is a start-up failure, one line on standard error,
// status 1, nothing drawn, run or written; Ctrl-C and Ctrl-\ stop affecting the
// program, SIGTERM/SIGHUP give the terminal modes back before the program dies of them, the
// terminal to draw on is chosen (take_screen_terminal; its notice, if any, on standard error), and
// the console flags are fixed. With --check, once the board is open (not
// locked), check runs instead, with nothing else taken: its text goes to
// standard output and its status is the exit status (1 when the text could
// not be written, with a message). After the steps (or end_run): the normal end, status 0; or, when
// a listing could not be written, status 2 and, once the terminal is given back, one line on
// standard error with their count and the first one's reason. After a
// failure: the error report, the key prompt when standard input and output are both a terminal
// (drawn on or not) and the run is in its foreground, the end of the run, the report's line on
// standard error too when standard output was redirected elsewhere, or always, with the host file
// and the host's reason (and the unwritten listing it follows from, if any), for a failure on a
// host file; and the error number as the status.
int run_program(std::span<const char* const> arguments, const std::function<void()>& steps,
                const board_check& check);

// The program's first step: makes sure no file is open. Cannot fail.
void start_run();

// The normal end: files closed, the console's end-of-run step, signal
// handling and terminal modes given back, exit status 0 (or 2, as above).
// No later step runs.
[[noreturn]] void end_run();

// Ends the run as end_run does, but with status 2, when the board's \BBS is
// no longer the folder the run locked (judge_locked_board): once the
// terminal is given back, that problem's line on standard error, then the
// summary of listings not written, if any. Else returns at once.
void stop_if_board_replaced();

}  // namespace runtime
