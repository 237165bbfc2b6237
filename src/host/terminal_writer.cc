#include "host/terminal_writer.h"

#include <array>
#include <cstddef>

#include "host/cp437.h"
#include "host/posix.h"

namespace host {
namespace {

// ANSI colour index of each DOS colour 0-7 (DOS counts blue as 1, ANSI red).
constexpr std::array<int, 8> ansi_of_dos = {0, 4, 2, 6, 1, 5, 3, 7};

// Blink and bold, once on, only go off with every attribute (sgr0).
struct attributes {
  int foreground = -1;  // the colour capability's parameter; -1: the terminal's own
  int background = -1;
  bool bold = false;
  bool blink = false;
};

// A cell colour as this terminal type shows it. With fewer than 16 colours
// the bright half is bold plus the dark colour, as such consoles show it.
attributes attributes_of(const terminal_description& codes, text_colour colour) {
  attributes wanted;
  wanted.blink = colour.blink;
  const bool bright = colour.foreground >= 8;
  const int dark = colour.foreground & 7;
  if (codes.colours == 0) {
    wanted.bold = bright;
    return wanted;
  }
  const int foreground = codes.pc_colour_order ? dark : ansi_of_dos[static_cast<std::size_t>(dark)];
  wanted.background = codes.pc_colour_order
                          ? (colour.background & 7)
                          : ansi_of_dos[static_cast<std::size_t>(colour.background & 7)];
  // In ANSI order DOS colour 12 has dark 4, which is ANSI 1: with 16 colours or more it becomes 1
  // + 8 = 9, with fewer it stays 1 and bold is set.
  if (codes.colours >= 16) {
    wanted.foreground = foreground + (bright ? 8 : 0);
  } else {
    wanted.foreground = foreground;
    wanted.bold = bright;
  }
  return wanted;
}

void append_colour(terminal& display, text_colour colour) {
  if (display.colour_sent == colour) return;
  const terminal_description& codes = display.codes;
  const attributes wanted = attributes_of(codes, colour);
  attributes shown;  // after sgr0: the terminal's own colours
  if (display.colour_sent) shown = attributes_of(codes, *display.colour_sent);
  // sgr0 also drops the colours, so `shown` returns to -1 and both are sent again. With 8 colours,
  // 14 to 12 keeps bold and sends only the foreground; 14 to 7 loses bold and starts afresh.
  if (!display.colour_sent || (shown.bold && !wanted.bold) || (shown.blink && !wanted.blink)) {
    display.pending += codes.attributes_off;
    shown = {};
  }
  if (wanted.bold && !shown.bold) display.pending += codes.bold;
  if (wanted.blink && !shown.blink) display.pending += codes.blink;
  if (wanted.foreground != shown.foreground)
    display.pending += format_capability(codes.foreground, wanted.foreground);
  if (wanted.background != shown.background)
    display.pending += format_capability(codes.background, wanted.background);
  display.colour_sent = colour;
}

void move_cursor(terminal& display, screen_position at) {
  if (display.cursor_sent == at) return;
  // Positions count from 1 and the capability from 0: row 13, column 1 is formatted with 12 and 0.
  display.pending += format_capability(display.codes.cursor_address, at.row - 1, at.column - 1);
  display.cursor_sent = at;
}

// Every terminal homes its cursor on a new scrolling region.
void set_scrolling_region(terminal& display, int first, int last) {
  display.pending += format_capability(display.codes.scroll_region, first - 1, last - 1);
  display.cursor_sent = screen_position{1, 1};
}

void blank_row_with_spaces(terminal& display, int row, text_colour colour) {
  put_text(display, {row, 1}, std::string(static_cast<std::size_t>(display.size.width), ' '),
           colour);
}

}  // namespace

void erase_screen(terminal& display, text_colour colour) {
  // The colour goes first because a terminal with bce clears to the background then in force.
  append_colour(display, colour);
  const terminal_description& codes = display.codes;
  if (!codes.clear_screen.empty()) {
    display.pending += codes.clear_screen;
    display.cursor_sent = screen_position{1, 1};
    // Without bce the cleared cells have the terminal's own background, so the rows are written
    // over with blanks; a type without clear_screen comes to the loop too.
    if (codes.erases_in_colour) return;
  }
  for (int row = 1; row <= display.size.height; ++row)
    blank_row_with_spaces(display, row, colour);
}

void erase_rows(terminal& display, int first, int last, text_colour colour) {
  append_colour(display, colour);
  const bool erase_in_colour =
      display.codes.erases_in_colour && !display.codes.clear_to_line_end.empty();
  for (int row = first; row <= last; ++row) {
    if (erase_in_colour) {
      move_cursor(display, {row, 1});
      display.pending += display.codes.clear_to_line_end;
    } else {
      blank_row_with_spaces(display, row, colour);
    }
  }
}

void put_text(terminal& display, screen_position at, std::string_view bytes, text_colour colour) {
  // Column 79 of 80 leaves 80 - 79 + 1 = 2 cells. Rows off the screen, columns past its right edge
  // and empty text send nothing, not even a colour.
  const int room = display.size.width - at.column + 1;
  if (room <= 0 || at.row < 1 || at.row > display.size.height || bytes.empty()) return;
  if (static_cast<int>(bytes.size()) > room)
    bytes = bytes.substr(0, static_cast<std::size_t>(room));
  move_cursor(display, at);
  append_colour(display, colour);
  for (const char byte : bytes)
    display.pending += glyph_of(static_cast<unsigned char>(byte));
  // Counted in input bytes, one cell each, since a glyph may take several bytes in `pending`.
  const int column = at.column + static_cast<int>(bytes.size());
  // Past the last column terminals differ (pending wrap): place anew next time.
  if (column > display.size.width) {
    display.cursor_sent.reset();
  } else {
    display.cursor_sent = screen_position{at.row, column};
  }
}

bool scroll_rows_up(terminal& display, int first, int last, text_colour blank) {
  if (first >= last) {
    erase_rows(display, first, last, blank);
    return true;
  }
  const terminal_description& codes = display.codes;
  const bool whole_screen = first == 1 && last == display.size.height;
  // Decided before a byte is added, so after false the caller finds `pending` and the known state
  // unchanged.
  if (codes.scroll_forward.empty() || (!whole_screen && codes.scroll_region.empty())) return false;
  // The region comes before the move, since setting it homes the cursor and the rows scroll only
  // from the region's bottom row.
  if (!whole_screen) set_scrolling_region(display, first, last);
  append_colour(display, blank);
  move_cursor(display, {last, 1});
  display.pending += codes.scroll_forward;  // at the region's bottom: it moves up
  // Not every terminal fills the new row with the colour in force, so it is erased explicitly.
  erase_rows(display, last, last, blank);
  // Back to the full screen at once, so that other programs see a normal terminal.
  if (!whole_screen) set_scrolling_region(display, 1, display.size.height);
  return true;
}

void sound_beep(terminal& display) {
  display.pending += display.codes.bell;
}

void set_terminal_colour(terminal& display, text_colour colour) {
  append_colour(display, colour);
}

void reset_attributes(terminal& display) {
  display.pending += display.codes.attributes_off;
  // With the colour unknown, the next one is sent in full behind another sgr0, even if it is the
  // same as before.
  display.colour_sent.reset();
}

void want_cursor(terminal& display, screen_position at, bool shown, cursor_shape shape) {
  // Only stores the wish: a later call before the flush replaces it, so showing a hidden cursor
  // and hiding it again sends nothing.
  display.cursor_placed = true;
  display.cursor_wanted = at;
  display.cursor_shown_wanted = shown;
  display.shape_wanted = shape;
}

void flush_terminal(terminal& display) {
  const terminal_description& codes = display.codes;
  // Position and shape go out before the cursor is made visible, so it appears in place. While it
  // is hidden both wait, and the shape last sent stays recorded.
  if (display.cursor_shown_wanted) {
    if (display.cursor_placed) move_cursor(display, display.cursor_wanted);
    if (display.shape_sent != display.shape_wanted) {
      // A terminal type without the shape capability keeps its own shape.
      if (display.shape_wanted == cursor_shape::underline) {
        display.pending += format_capability(codes.cursor_shape, 3);  // blinking underline
      } else {
        display.pending += codes.cursor_shape_reset;
      }
      display.shape_sent = display.shape_wanted;
    }
    if (display.cursor_shown_sent != true) display.pending += codes.cursor_normal;
    display.cursor_shown_sent = true;
  } else {
    if (display.cursor_shown_sent != false) display.pending += codes.cursor_invisible;
    display.cursor_shown_sent = false;
  }
  send_pending(display);
}

void send_pending(terminal& display) {
  if (display.output_fd >= 0 && !display.pending.empty()) {
    // A terminal that is gone shows nothing more, and there is nobody to
    // tell; one left full may show any part of the bytes, so the cursor and
    // colour it shows are not known, and are given back at the end.
    if (!posix::write_all(display.output_fd, display.pending)) forget_terminal_state(display);
  }
  display.pending.clear();
}

bool ask_cursor_position(terminal& display) {
  const bool asked = !display.codes.ask_cursor_position.empty();
  display.pending += display.codes.ask_cursor_position;
  send_pending(display);
  return asked;
}

void forget_terminal_state(terminal& display) {
  display.colour_sent.reset();
  display.cursor_sent.reset();
  display.cursor_shown_sent.reset();
  display.shape_sent.reset();
}

bool is_cursor_taken(const terminal& display) {
  return display.cursor_shown_sent != true || display.shape_sent != cursor_shape::terminal_default;
}

std::string make_terminal_give_back(const terminal_description& codes) {
  return codes.cursor_shape_reset + codes.cursor_normal + codes.attributes_off;
}

}  // namespace host
