// The terminal writer: turns the console's cell operations into the escape
// sequences that the terminal's terminfo description gives, sending a colour
// only when it changes and the cursor only when it is to be seen, each flush
// in one write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/screen_types.h"
#include "host/terminal_description.h"

namespace host {

// The writer: plain data owned by its user. Drawing operations add bytes to
// `pending`; flush_terminal writes them, after the cursor state, in one
// write(2). A writer with output_fd -1 is a display that shows nothing.
struct terminal {
  int output_fd = -1;  // where the bytes go
  int input_fd = -1;   // where the terminal's answers come from (-1: none)
  screen_size size;    // taken from the terminal when opened
  terminal_description codes;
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

// Drawing. Positions lie on the screen; a text is clipped at the row's end.
// Bytes are 8-bit characters drawn as their CP437 glyphs, control codes
// included. Erases and scrolled-in rows take the given colour's background,
// written as blanks where the terminal would erase in its own colours.
void erase_screen(terminal& display, text_colour colour);
void erase_rows(terminal& display, int first, int last, text_colour colour);
void put_text(terminal& display, screen_position at, std::string_view bytes, text_colour colour);
// Rows first+1..last move up one, row last becomes blank; other rows stay.
// False, sending nothing, when the terminal cannot scroll those rows alone
// (no scrolling region): the caller draws them anew.
bool scroll_rows_up(terminal& display, int first, int last, text_colour blank);
void sound_beep(terminal& display);
// Text that another program writes from the next flush on takes `colour`;
// sent only when the terminal is not known to be in it.
void set_terminal_colour(terminal& display, text_colour colour);
// The terminal's own colours and attributes again (sgr0); cells already
// drawn keep their look.
void reset_attributes(terminal& display);

// How the cursor is to stand after the next flush. Costs nothing until then,
// and nothing at all if the terminal already shows it so.
void want_cursor(terminal& display, screen_position at, bool shown, cursor_shape shape);

// Writes what is pending, then what the cursor needs, in one write(2),
// never waiting long on a terminal that stays full (one opened O_NONBLOCK):
// what did not go out is dropped, and then, as after a write that failed,
// the writer forgets what the terminal shows (forget_terminal_state), so
// the next flush sends the cursor and colour again.
void flush_terminal(terminal& display);

// Writes what is pending, the cursor left as it is; a write that fails
// forgets the terminal's state as flush_terminal does.
void send_pending(terminal& display);

// Writes what is pending and then the question for the cursor position
// (answered on the terminal's input) in one write(2). False, sending only
// what was pending, when the terminal type has no such question.
bool ask_cursor_position(terminal& display);

// Forgets what the terminal is known to show: another program wrote to it.
void forget_terminal_state(terminal& display);

// Whether the terminal, as far as this writer has sent, shows the cursor
// hidden or in a shape other than the terminal's own.
bool is_cursor_taken(const terminal& display);

// The bytes that show the cursor again in the terminal's own shape and put
// the terminal's own colours back: for a give-back that cannot use a writer
// (a signal handler), prepared beforehand.
std::string make_terminal_give_back(const terminal_description& codes);

}  // namespace host
