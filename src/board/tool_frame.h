// The tool's frame around the program's (runtime/run_frame.h): the settings,
// the command line, the board opened and locked, the check, and the summary
// and exit status of what the run could not do.
#pragma once

#include <functional>
#include <span>

#include "board/board_survey.h"

namespace board {

// What --check does once the board is open: reads it and tells.
using board_check = std::function<check_report(const drive_survey& drive)>;

// Runs the program's steps inside the frame and returns the exit status.
// First of all, a write to a reader that went away becomes an error to count
// (catch_pipe_signal). Before the steps: the settings are read once
// (read_settings) and handed to the layers below as plain values; the
// command line (arguments, the program's name not included) is read
// (read_options): a wrong one, and --help or --version, end here; the board
// is opened (open_board) and locked (lock_board): a problem is a start-up
// failure, one line on standard error, status 1, nothing drawn, run or
// written. With --check, once the board is open (not locked), check runs
// instead, with nothing else taken: its text goes to standard output and its
// status is the exit status (1 when the text could not be written, with a
// message). Else the steps run in the program's frame (runtime::run_in_frame)
// with the tally started afresh, each problem told on standard error in the
// run's order (runtime::tell_problem); at its normal end status 0, or, when
// a listing could not be written or a step was not done, status 2 and, last
// of all, the line with the count of listings not written. When standard
// output or error is the journal's stream (JOURNAL_STREAM), the printed
// lines are dropped and every normal end closes with one line: that count
// with the listings written and the time since the start, or "41 listings
// written in 0.7 s". A failure ends with its own line instead, and with no
// count. A failure on a host file that a listing of the run could not write
// also names why that listing failed.
int run_program(std::span<const char* const> arguments, const std::function<void()>& steps,
                const board_check& check);

// Ends the run as runtime::end_run does, but with status 2, when the board's
// \BBS is no longer the folder the run locked (judge_locked_board): once the
// terminal is given back, that problem's line on standard error, then the
// closing line, if any. Else returns at once.
void stop_if_board_replaced();

}  // namespace board
