// The display the console draws on, and the terminal around the run: where
// the screen is, its size, the terminal writer that turns cell operations into
// ECMA-48 / VT sequences, and the few terminal services of the run's frame
// (console tests, key read, pause, terminal modes given back).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/screen_types.h"

namespace dos {

// The terminal writer: plain data owned by its user. Drawing operations add
// bytes to `pending`; flush_terminal writes them, after the cursor state, in
// one write(2). A writer with output_fd -1 is a display that shows nothing.
struct terminal {
  int output_fd = -1;  // where the bytes go
  int input_fd = -1;   // where the terminal's answers come from (-1: none)
  bool owns_fds = false;
  screen_size size;  // taken from the terminal when opened
  std::string pending;
  // What the terminal shows now, as far as this writer knows.
  std::optional<text_colour> colour_sent;
  std::optional<screen_position> cursor_sent;
  std::optional<bool> cursor_shown_sent = true;
  std::optional<cursor_shape> shape_sent = cursor_shape::terminal_default;
  // How the cursor is to be shown once this writer's bytes have gone out.
  bool cursor_placed = false;  // until want_cursor, the cursor stays where it is
  screen_position cursor_wanted;
  bool cursor_shown_wanted = true;
  cursor_shape shape_wanted = cursor_shape::terminal_default;
};

// A writer over the given descriptors (not owned); the size from the terminal
// behind output_fd, 80 x 25 when it reports none.
terminal make_terminal(int output_fd, int input_fd);

// The screen of this run, opened at the first call: standard output when it
// is a terminal, else the controlling terminal (/dev/tty) when it opens, else
// a display that shows nothing.
terminal& screen_terminal();

// Drawing. Positions lie on the screen; a text is clipped at the row's end.
// Bytes are 8-bit characters drawn as their CP437 glyphs, control codes
// included. Erases and scrolled-in rows take the given colour's background.
void erase_screen(terminal& display, text_colour colour);
void erase_rows(terminal& display, int first, int last, text_colour colour);
void put_text(terminal& display, screen_position at, std::string_view bytes, text_colour colour);
// Rows first+1..last move up one, row last becomes blank; other rows stay.
void scroll_rows_up(terminal& display, int first, int last, text_colour blank);
void sound_beep(terminal& display);
// Text that another program writes from the next flush on takes `colour`;
// sent only when the terminal is not known to be in it.
void set_terminal_colour(terminal& display, text_colour colour);

// How the cursor is to stand after the next flush. Costs nothing until then,
// and nothing at all if the terminal already shows it so.
void want_cursor(terminal& display, screen_position at, bool shown, cursor_shape shape);

// Writes what is pending, then what the cursor needs, in one write(2).
void flush_terminal(terminal& display);

// Forgets what the terminal is known to show: another program wrote to it.
void forget_terminal_state(terminal& display);

// Asks the terminal where its cursor is (device status report) and waits at
// most about 200 ms for the answer. Pending bytes go out first. The terminal
// modes are changed for the wait only and always given back.
std::optional<screen_position> read_cursor_position(terminal& display);

// The frame's terminal services.
bool standard_input_is_console();
bool standard_output_is_console();
// Write failures are ignored.
void write_standard_output(std::string_view bytes);
// Discards keys typed but not yet read on standard input.
void discard_typed_keys();
// Waits for one key on standard input and throws it away: no echo, Ctrl-C is
// just a key. The terminal modes are given back afterwards.
void read_key_unechoed();
// Waits for one key on the terminal behind fd (the work of read_key_unechoed).
void read_key_unechoed_from(int fd);
// About 300 ms.
void pause_briefly();
// Records, for restore_terminal_modes, the display the console draws on and
// whether its last flush left the cursor hidden or reshaped.
void note_screen_cursor(const terminal& display);
// Gives back the terminal modes saved before any change, and a cursor that
// note_screen_cursor last found hidden or reshaped. Async-signal-safe.
void restore_terminal_modes();

}  // namespace dos
