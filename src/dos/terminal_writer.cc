/*
 * Turns screen operations into escape sequences, gathered in the display's pending bytes and sent
 * together at a flush. The display also remembers the colour and the cursor's place, visibility
 * and shape as last sent, so that a state already in force is not sent again. That memory must
 * match the real terminal: code that moves the cursor or changes the colour has to update it, and
 * forget_terminal_state drops it when it can no longer be relied on.
 */
#include "dos/terminal_writer.h"

#include <array>
#include <cstddef>

#include "dos/cp437.h"
#include "dos/posix.h"

namespace dos {
namespace {

// ANSI colour index of each DOS colour 0-7 (DOS counts blue as 1, ANSI red).
constexpr std::array<int, 8> ansi_of_dos = {0, 4, 2, 6, 1, 5, 3, 7};

// Colours 8 to 15 use the bright codes from 90: 12 gives 90 + ansi_of_dos[4] = 91.
int foreground_code(int dos_colour) {
  const int base = dos_colour >= 8 ? 90 : 30;
  return base + ansi_of_dos[static_cast<std::size_t>(dos_colour & 7)];
}

// Bit 3 is dropped, so 12 gives the same background as 4, which is 41.
int background_code(int dos_colour) {
  return 40 + ansi_of_dos[static_cast<std::size_t>(dos_colour & 7)];
}

void append_number(std::string& text, int number) {
  text += std::to_string(number);
}

void append_colour(terminal& display, text_colour colour) {
  if (display.colour_sent == colour) return;
  std::string parts;
  auto add = [&parts](int code) {
    if (!parts.empty()) parts += ';';
    append_number(parts, code);
  };
  const std::optional<text_colour> before = display.colour_sent;
  // With the colour unknown, a reset comes first. It also ends blinking, so the next line then
  // sends blink only when it is on. From a known {9, 0, true} to {9, 4, false} the parts are
  // 25;41.
  if (!before) add(0);
  if (before ? before->blink != colour.blink : colour.blink) add(colour.blink ? 5 : 25);
  if (!before || before->foreground != colour.foreground) add(foreground_code(colour.foreground));
  if (!before || before->background != colour.background) add(background_code(colour.background));
  display.pending += "\x1b[" + parts + "m";
  display.colour_sent = colour;
}

void move_cursor(terminal& display, screen_position at) {
  if (display.cursor_sent == at) return;
  display.pending += "\x1b[";
  append_number(display.pending, at.row);
  display.pending += ';';
  append_number(display.pending, at.column);
  display.pending += 'H';
  display.cursor_sent = at;
}

// DECSTBM; every terminal homes its cursor on it.
void set_scrolling_region(terminal& display, int first, int last) {
  display.pending += "\x1b[";
  append_number(display.pending, first);
  display.pending += ';';
  append_number(display.pending, last);
  display.pending += 'r';
  display.cursor_sent = screen_position{1, 1};
}

}  // namespace

void erase_screen(terminal& display, text_colour colour) {
  // The colour goes first, for terminals that fill erased cells with the current background. The
  // erase does not move the cursor, so cursor_sent still holds.
  append_colour(display, colour);
  display.pending += "\x1b[2J";
}

void erase_rows(terminal& display, int first, int last, text_colour colour) {
  append_colour(display, colour);
  if (first == 1) {
    // Erase from the screen's start to the cursor, which stands at the
    // last row's end: the rows first..last exactly.
    move_cursor(display, {last, display.size.width});
    display.pending += "\x1b[1J";
    return;
  }
  for (int row = first; row <= last; ++row) {
    move_cursor(display, {row, 1});
    display.pending += "\x1b[2K";
  }
}

void put_text(terminal& display, screen_position at, std::string_view bytes, text_colour colour) {
  // At column 79 of 80 the room is 2. Text that cannot be shown returns before a move or colour is
  // queued.
  const int room = display.size.width - at.column + 1;
  if (room <= 0 || at.row < 1 || at.row > display.size.height || bytes.empty()) return;
  if (static_cast<int>(bytes.size()) > room)
    bytes = bytes.substr(0, static_cast<std::size_t>(room));
  move_cursor(display, at);
  append_colour(display, colour);
  for (const char byte : bytes)
    display.pending += glyph_of(static_cast<unsigned char>(byte));
  // Counts one column for each input byte, not the bytes of its glyph, which can be several in
  // UTF-8.
  const int column = at.column + static_cast<int>(bytes.size());
  // Past the last column terminals differ (pending wrap): place anew next time.
  if (column > display.size.width) {
    display.cursor_sent.reset();
  } else {
    display.cursor_sent = screen_position{at.row, column};
  }
}

void scroll_rows_up(terminal& display, int first, int last, text_colour blank) {
  // A scrolling region needs at least two rows, and scrolling a single row away is the same as
  // erasing it.
  if (first >= last) {
    erase_rows(display, first, last, blank);
    return;
  }
  const bool whole_screen = first == 1 && last == display.size.height;
  if (!whole_screen) set_scrolling_region(display, first, last);
  append_colour(display, blank);
  // Must follow the region, which homes the cursor, and precede the index, which scrolls only from
  // the bottom row.
  move_cursor(display, {last, 1});
  // Split so that D is not read as another hex digit of the escape.
  display.pending +=
      "\x1b"
      "D";  // index: the region moves up at its bottom
  display.pending += "\x1b[2K";
  // Back to the full screen at once, so that other programs see a normal terminal.
  if (!whole_screen) set_scrolling_region(display, 1, display.size.height);
}

void sound_beep(terminal& display) {
  display.pending += '\a';
}

void set_terminal_colour(terminal& display, text_colour colour) {
  append_colour(display, colour);
}

// Only notes the wish. The last one before a flush wins, so a show taken back in time sends
// nothing.
void want_cursor(terminal& display, screen_position at, bool shown, cursor_shape shape) {
  display.cursor_placed = true;
  display.cursor_wanted = at;
  display.cursor_shown_wanted = shown;
  display.shape_wanted = shape;
}

// Place and shape go out before the show, so the cursor appears where and as it is wanted. While
// it is to be hidden, its place and shape wait.
void flush_terminal(terminal& display) {
  if (display.cursor_shown_wanted) {
    if (display.cursor_placed) move_cursor(display, display.cursor_wanted);
    if (display.shape_sent != display.shape_wanted) {
      display.pending += display.shape_wanted == cursor_shape::underline ? "\x1b[3 q" : "\x1b[0 q";
      display.shape_sent = display.shape_wanted;
    }
    // An empty optional is unequal to true, so an unknown state sends the show too; the hide below
    // works alike.
    if (display.cursor_shown_sent != true) display.pending += "\x1b[?25h";
    display.cursor_shown_sent = true;
  } else {
    if (display.cursor_shown_sent != false) display.pending += "\x1b[?25l";
    display.cursor_shown_sent = false;
  }
  send_pending(display);
}

// The bytes are dropped even without a descriptor or after a failed write, so they do not go out
// late.
void send_pending(terminal& display) {
  if (display.output_fd >= 0 && !display.pending.empty()) {
    // A terminal that is gone shows nothing more, and there is nobody to tell.
    static_cast<void>(posix::write_all(display.output_fd, display.pending));
  }
  display.pending.clear();
}

// Bypasses flush_terminal, which could first move the cursor to its wanted place and so change the
// answer.
void ask_cursor_position(terminal& display) {
  display.pending += "\x1b[6n";
  send_pending(display);
}

// The wishes are kept, so the next flush states the cursor anew.
void forget_terminal_state(terminal& display) {
  display.colour_sent.reset();
  display.cursor_sent.reset();
  display.cursor_shown_sent.reset();
  display.shape_sent.reset();
}

// Unknown counts as taken, since an empty optional equals no value.
bool is_cursor_taken(const terminal& display) {
  return display.cursor_shown_sent != true || display.shape_sent != cursor_shape::terminal_default;
}

}  // namespace dos
