// The text console: a grid of cells (character and colour) with a console
// cursor and the display's own cursor beside it. The operations keep a cell
// model, which is the truth in tests, and show it on a host::terminal. It is
// the host's screen client (host::attach_screen_client): after a stop and
// continue, the host draws the whole screen again from the cells at the next
// flush, or during the key prompt's wait.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string_view>

#include "host/terminal_writer.h"
#include "runtime/screen_model.h"

namespace runtime {

// The four operations of the program's screens. Out-of-range arguments raise
// error 5 ("Illegal function call") at the caller's location and change nothing.
void clear_screen(std::source_location where = std::source_location::current());
void set_colour(int foreground, std::optional<int> background = std::nullopt,
                std::source_location where = std::source_location::current());
void place_cursor(int row, int column,
                  std::source_location where = std::source_location::current());
void print_line(std::string_view text,
                std::source_location where = std::source_location::current());

// The console output service: writes bytes one at a time at the display
// cursor as a teletype does (CR, LF, BEL, BS), or to standard output when that
// is redirected, as plain text (host::show_dos_text, line ends kept). Each line end also moves the
// console cursor to column 1 of the next row, never below the bottom row of the text viewport.
void write_console_output(std::string_view bytes);

// A message that reports a failure (the interpreter's): console output while
// standard output is the console; else standard error as plain text, drawn at the display
// cursor instead when standard error is a terminal the screens are drawn on,
// so that it neither lands in a redirected file nor breaks the screen.
void write_failure_message(std::string_view bytes);

// Whether write_failure_message draws on the display rather than writing to
// standard error.
bool draws_failure_messages();

// Whether standard error is the terminal the screens are drawn on, so that a
// line written there during the run would break the screen.
bool standard_error_shows_screen();

// With dropped, what the console would write to a standard output that is
// not the console (print_line, the console output service) goes nowhere: a
// run whose streams are the journal's keeps only its problems there.
void set_printed_output_dropped(bool dropped);
bool printed_output_dropped();

// Hands the screen to a command: the cursor is shown as an underline at the
// console cursor, and the display cursor stands there.
void hand_over_console();

// Just before another program starts on the handed-over screen: what is
// drawn and the cursor go out, the terminal is left in the colour the cell
// under the cursor had at the hand-over, which the program's text takes as
// on a console that keeps a colour per cell, and in the modes it had when
// the run started (echo on).
void prepare_console_for_program();

// Takes the screen back after a command: the run's terminal modes again, the
// console cursor becomes the display cursor (read from the terminal when an
// external program wrote to it), the last-row rule applies, and the cursor
// is hidden again.
void take_back_console(bool external_program_ran);

// The end-of-run step: the cursor shown again at the console cursor in the
// shape it had at start, the terminal's own colours (sgr0), the terminal
// left as it was found (modes, echo).
void end_console_run();

// What the console runs on. A run needs none of this: at its first operation
// the console starts on the screen terminal, standard output as it is.
// Where the console's text goes besides the display.
struct console_streams {
  bool output_is_console = true;
  // Takes print_line's and the console output's bytes when output_is_console is false.
  std::function<void(std::string_view)> standard_output;
  bool error_is_terminal = false;
  // Takes failure messages when output_is_console is false and the display
  // does not take them (write_failure_message).
  std::function<void(std::string_view)> standard_error;
};

struct console_setup {
  host::terminal display;        // drawn on; its size is the screen's
  host::screen_position cursor;  // where the display's cursor stands at start
  console_streams streams;
};

// Starts the console afresh on `setup`, as a first operation would: a cursor
// on the last row scrolls the text viewport, the colour in force is 7 on 0.
void start_console(console_setup setup);

// The console's state, for tests.
const screen_model& console_screen();
host::screen_position console_cursor();  // the column may be W + 1 (pending wrap)
host::screen_position display_cursor();
const host::terminal& console_display();

}  // namespace runtime
