#include "runtime/text_console.h"

#include <algorithm>
#include <new>
#include <utility>

#include "dos/text.h"
#include "host/shown_text.h"
#include "host/tty_device.h"
#include "runtime/error_catalogue.h"

namespace runtime {
namespace {

struct console_state {
  bool started = false;
  bool cursor_known = false;     // the starting cursor has been taken from the display
  host::terminal own_display;    // the display start_console was given
  host::terminal plain_display;  // shows nothing
  host::terminal* display = nullptr;
  screen_model screen;
  // Kept from the start for a run whose display's model cannot be had.
  screen_model plain_screen = make_screen_model(80, 25);
  host::screen_position cursor;    // the console cursor; column up to W + 1
  host::screen_position shown_at;  // the display cursor
  bool cursor_shown = false;       // only while a command runs
  // The colour of the cell under the cursor at the last hand-over.
  std::optional<host::text_colour> program_colour;
  int foreground = 7;
  int background = 0;
  console_streams streams;
  // Kept across starts: the run's settings decide it before the first one.
  bool printed_output_dropped = false;
};

console_state& console() {
  static console_state state;
  return state;
}

int width() {
  return console().screen.width;
}
int height() {
  return console().screen.height;
}
int viewport_bottom() {
  return height() - 1;
}

host::text_colour cell_colour() {
  const console_state& c = console();
  return {c.foreground & 15, c.background & 7, c.foreground >= 16};
}

host::screen_position clamp_to_screen(host::screen_position at) {
  return {std::clamp(at.row, 1, height()), std::clamp(at.column, 1, width())};
}

void draw_rows(int first, int last);

// Every cell again, after a stop: the terminal shows what others drew
// meanwhile, in colours and with a cursor the writer cannot know.
void draw_screen_again() {
  console_state& c = console();
  host::forget_terminal_state(*c.display);
  draw_rows(1, c.screen.height);
}

// The console draws on `display` from now on, and is the host's screen
// client for it: the host draws it again after a stop through
// draw_screen_again and gives back its cursor and colours.
void draw_on(host::terminal& display) {
  console_state& c = console();
  c.display = &display;
  host::attach_screen_client({&display, draw_screen_again});
}

// Brings the terminal up to date at the end of an operation: its bytes, then
// the cursor as it is to be seen, in one write.
void settle() {
  console_state& c = console();
  const auto shape =
      c.cursor_shown ? host::cursor_shape::underline : host::cursor_shape::terminal_default;
  host::want_cursor(*c.display, clamp_to_screen(c.shown_at), c.cursor_shown, shape);
  host::flush_screen();
}

// --- Each kind of cell change, made in the model and sent to the display
// together, so that the two cannot drift apart. ---

// The text into the cells of one row from `at` on, clipped at the row's end.
void put_cells(host::screen_position at, std::string_view text, host::text_colour colour) {
  console_state& c = console();
  const auto room = static_cast<std::size_t>(std::max(0, width() - at.column + 1));
  text = text.substr(0, std::min(text.size(), room));
  for (std::size_t i = 0; i < text.size(); ++i) {
    cell_at(c.screen, at.row, at.column + static_cast<int>(i)) = {
        static_cast<unsigned char>(text[i]), colour};
  }
  host::put_text(*c.display, at, text, colour);
}

// The rows of the text viewport become blanks in `colour`; the last row stays.
void blank_viewport(host::text_colour colour) {
  console_state& c = console();
  blank_rows(c.screen, 1, viewport_bottom(), colour);
  host::erase_rows(*c.display, 1, viewport_bottom(), colour);
}

// Every row becomes blanks in `colour`.
void blank_screen(host::text_colour colour) {
  console_state& c = console();
  blank_rows(c.screen, 1, height(), colour);
  host::erase_screen(*c.display, colour);
}

// Rows first..last of the model onto the display, each run of one colour at once.
void draw_rows(int first, int last) {
  console_state& c = console();
  for (int row = first; row <= last; ++row) {
    int column = 1;
    while (column <= width()) {
      const host::text_colour colour = cell_at(c.screen, row, column).colour;
      std::string run;
      for (; column <= width() && cell_at(c.screen, row, column).colour == colour; ++column)
        run += static_cast<char>(cell_at(c.screen, row, column).character);
      host::put_text(*c.display, {row, column - static_cast<int>(run.size())}, run, colour);
    }
  }
}

// Rows 2..last move up one row and row last becomes blanks in `blank`; the
// rows below it stay. A terminal that cannot scroll them alone gets them anew.
void scroll_region(int last, host::text_colour blank) {
  console_state& c = console();
  scroll_rows_up(c.screen, 1, last, blank);
  if (!host::scroll_rows_up(*c.display, 1, last, blank)) draw_rows(1, last);
}

void scroll_viewport() {
  scroll_region(viewport_bottom(), cell_colour());
}

// The console cursor starts where the display's cursor stood; on the last
// row the viewport first scrolls, so that line ends keep working.
void take_starting_cursor(host::screen_position at) {
  console_state& c = console();
  c.cursor = clamp_to_screen(at);
  if (c.cursor.row == height()) {
    scroll_viewport();
    c.cursor.row = viewport_bottom();
  }
  c.shown_at = c.cursor;
  c.cursor_known = true;
}

// No model of the display's size: the run goes on as with no terminal, on
// the model kept for it, so that the report that follows is plain text and
// nothing writes into a model that is not there.
void fall_back_to_plain_text() {
  console_state& c = console();
  draw_on(c.plain_display);
  std::swap(c.screen, c.plain_screen);
  c.streams.output_is_console = false;
  c.streams.error_is_terminal = false;
}

// Throws std::bad_alloc, the console on plain text, when the model cannot be had.
void begin_on(host::terminal& display, console_streams streams) {
  console_state& c = console();
  c.started = true;
  c.cursor_known = false;
  c.streams = std::move(streams);
  try {
    c.screen = make_screen_model(display.size.width, display.size.height);
  } catch (const std::bad_alloc&) {
    fall_back_to_plain_text();
    throw;
  }
  c.cursor = c.shown_at = {1, 1};
  c.cursor_shown = false;
  c.program_colour.reset();
  // A stop before the first operation: the new model knows nothing of what
  // the terminal shows, so it has nothing to draw again (the attach drops it).
  draw_on(display);
  c.foreground = 7;
  c.background = 0;
}

// The console touches the display only at its first operation. The cursor is
// read from the terminal only for an operation that starts from it.
void ensure_started(bool cursor_needed) {
  console_state& c = console();
  if (!c.started) {
    begin_on(host::screen_terminal(),
             {host::standard_output_is_console(), host::write_standard_output,
              host::standard_error_is_terminal(), host::write_standard_error});
  }
  if (cursor_needed && !c.cursor_known) {
    take_starting_cursor(host::read_cursor_position(*c.display).value_or(host::screen_position{}));
  }
}

void end_line() {
  console_state& c = console();
  c.cursor.column = 1;
  if (c.cursor.row >= viewport_bottom()) {
    c.cursor.row = viewport_bottom();
    scroll_viewport();
  } else {
    ++c.cursor.row;
  }
}

void write_printable(unsigned char character) {
  console_state& c = console();
  if (c.cursor.column > width()) end_line();
  const char byte = static_cast<char>(character);
  put_cells(c.cursor, std::string_view(&byte, 1), cell_colour());
  ++c.cursor.column;
}

bool in_viewport(int row) {
  return row <= viewport_bottom();
}

// Codes 28 and 29 always move within the row; they wrap to the next or the
// previous row only inside the text viewport and not past its edges.
void move_right() {
  host::screen_position& at = console().cursor;
  if (at.column < width()) {
    ++at.column;
  } else if (in_viewport(at.row) && at.row < viewport_bottom()) {
    at = {at.row + 1, 1};
  }
}

void move_left() {
  host::screen_position& at = console().cursor;
  if (at.column > 1) {
    --at.column;
  } else if (in_viewport(at.row) && at.row > 1) {
    at = {at.row - 1, width()};
  }
}

// A tab's blanks end at the next tab stop: columns 1, 9, 17 and so on. A row
// narrower than 8 has no stop after column 1, so there they fill the row and
// leave the wrap pending, as a tab that ends in the last column does.
bool is_at_tab_stop(int column) {
  return (column - 1) % 8 == 0 || (width() < 8 && column > width());
}

// The codes write_character acts on (bell, tab, line ends, home, clear, the
// four cursor moves) rather than drawing their glyphs, as it does for every
// other byte, the other control codes too.
bool is_acted_on_code(unsigned char character) {
  return character == 7 || (character >= 9 && character <= 13) ||
         (character >= 28 && character <= 31);
}

void write_character(unsigned char character) {
  console_state& c = console();
  switch (character) {
    case 7:
      host::sound_beep(*c.display);
      return;
    case 9:
      do {
        write_printable(' ');
      } while (!is_at_tab_stop(c.cursor.column));
      return;
    case 10:
    case 13:
      end_line();
      return;
    case 11:
      c.cursor = {1, 1};
      return;
    case 12:
      blank_viewport(cell_colour());
      c.cursor = {1, 1};
      return;
    case 28:
      move_right();
      return;
    case 29:
      move_left();
      return;
    case 30:
      if (c.cursor.row > 1 && in_viewport(c.cursor.row)) --c.cursor.row;
      return;
    case 31:
      if (c.cursor.row < viewport_bottom()) ++c.cursor.row;
      return;
    default:
      write_printable(character);
  }
}

bool fits_in_one_pass(std::string_view text) {
  const int column = console().cursor.column;
  if (column + static_cast<int>(text.size()) - 1 > width()) return false;
  return std::none_of(text.begin(), text.end(),
                      [](char byte) { return is_acted_on_code(static_cast<unsigned char>(byte)); });
}

// The text into the cells of the current row at once; the column advances.
void write_in_one_pass(std::string_view text) {
  console_state& c = console();
  put_cells(c.cursor, text, cell_colour());
  c.cursor.column += static_cast<int>(text.size());
}

// print_line's bytes for a standard output that is not the console: every
// line end as CR LF, the rest shown as plain text is (host::show_dos_text).
std::string redirected_form(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 2);
  for (const char byte : text) {
    if (byte == '\n' || byte == '\r') {
      bytes += dos::line_end;
    } else {
      bytes += byte;
    }
  }
  bytes += dos::line_end;
  return host::show_dos_text(bytes, host::line_ends::kept);
}

// --- The console output service: a teletype at the display cursor. ---

void teletype_line_feed() {
  console_state& c = console();
  if (c.shown_at.row < height()) {
    ++c.shown_at.row;
    return;
  }
  // The whole screen scrolls; the new row takes the colour of the cell the
  // cursor stood on, as the PC's teletype output does.
  scroll_region(height(), cell_at(c.screen, c.shown_at.row, c.shown_at.column).colour);
}

void teletype_write(unsigned char byte) {
  console_state& c = console();
  host::screen_position& at = c.shown_at;
  switch (byte) {
    case '\r':
      at.column = 1;
      return;
    case '\n':
      teletype_line_feed();
      c.cursor = {std::min(c.cursor.row + 1, viewport_bottom()), 1};
      return;
    case '\a':
      host::sound_beep(*c.display);
      return;
    case '\b':
      if (at.column > 1) --at.column;
      return;
    default: {
      // The character takes the colour the cell already has.
      const char text = static_cast<char>(byte);
      put_cells(at, std::string_view(&text, 1), cell_at(c.screen, at.row, at.column).colour);
      if (++at.column > width()) {
        at.column = 1;
        teletype_line_feed();
      }
    }
  }
}

void write_to_display(std::string_view bytes) {
  for (const char byte : bytes)
    teletype_write(static_cast<unsigned char>(byte));
  settle();
}

}  // namespace

void clear_screen(std::source_location) {
  ensure_started(false);
  console_state& c = console();
  blank_screen(cell_colour());
  c.cursor = c.shown_at = {1, 1};
  c.cursor_known = true;
  settle();
}

void set_colour(int foreground, std::optional<int> background, std::source_location where) {
  if (foreground < 0 || foreground > 31) raise_error(illegal_function_call, where);
  if (background && (*background < 0 || *background > 15)) {
    raise_error(illegal_function_call, where);
  }
  ensure_started(true);
  console_state& c = console();
  c.foreground = foreground;
  if (background) c.background = *background;
  settle();
}

void place_cursor(int row, int column, std::source_location where) {
  ensure_started(false);
  if (row < 1 || row > height() || column < 1 || column > width()) {
    raise_error(illegal_function_call, where);
  }
  ensure_started(true);
  console_state& c = console();
  c.cursor = c.shown_at = {row, column};
  settle();
}

void print_line(std::string_view text, std::source_location) {
  ensure_started(true);
  console_state& c = console();
  if (!c.streams.output_is_console) {
    if (!c.printed_output_dropped) c.streams.standard_output(redirected_form(text));
    return;
  }
  if (fits_in_one_pass(text)) {
    write_in_one_pass(text);
  } else {
    for (const char byte : text)
      write_character(static_cast<unsigned char>(byte));
  }
  end_line();
  settle();
}

void write_console_output(std::string_view bytes) {
  ensure_started(true);
  console_state& c = console();
  if (!c.streams.output_is_console) {
    if (!c.printed_output_dropped)
      c.streams.standard_output(host::show_dos_text(bytes, host::line_ends::kept));
    return;
  }
  write_to_display(bytes);
}

void write_failure_message(std::string_view bytes) {
  ensure_started(true);
  console_state& c = console();
  if (draws_failure_messages()) {
    write_to_display(bytes);
  } else if (c.streams.standard_error) {
    c.streams.standard_error(host::show_dos_text(bytes, host::line_ends::kept));
  }
}

bool draws_failure_messages() {
  ensure_started(false);
  return console().streams.output_is_console || standard_error_shows_screen();
}

bool standard_error_shows_screen() {
  ensure_started(false);
  const console_state& c = console();
  return c.display->output_fd >= 0 && c.streams.error_is_terminal;
}

void set_printed_output_dropped(bool dropped) {
  console().printed_output_dropped = dropped;
}

bool printed_output_dropped() {
  return console().printed_output_dropped;
}

void hand_over_console() {
  ensure_started(true);
  console_state& c = console();
  c.shown_at = clamp_to_screen(c.cursor);
  c.cursor_shown = true;
  // Nothing is sent yet: a command that writes nothing costs no bytes, and
  // the writer is flushed before another program is started.
  host::want_cursor(*c.display, c.shown_at, true, host::cursor_shape::underline);
  // A command's own text takes the colour its cells were blanked in, as on a
  // console that keeps a colour per cell.
  c.program_colour = cell_at(c.screen, c.shown_at.row, c.shown_at.column).colour;
}

void prepare_console_for_program() {
  console_state& c = console();
  if (c.started) {
    if (c.program_colour) host::set_terminal_colour(*c.display, *c.program_colour);
    host::flush_screen();
  }
  host::give_terminal_to_program();
}

void take_back_console(bool external_program_ran) {
  host::take_terminal_from_program();
  ensure_started(true);
  console_state& c = console();
  if (external_program_ran) {
    host::forget_terminal_state(*c.display);
    if (const auto at = host::read_cursor_position(*c.display)) c.shown_at = clamp_to_screen(*at);
  }
  c.cursor = c.shown_at;
  if (c.cursor.row == height()) {
    scroll_viewport();
    c.cursor = c.shown_at = {viewport_bottom(), 1};
  }
  c.cursor_shown = false;
  settle();
}

void end_console_run() {
  console_state& c = console();
  if (c.started) {
    c.shown_at = clamp_to_screen(c.cursor);
    host::want_cursor(*c.display, c.shown_at, true, host::cursor_shape::terminal_default);
    // The shell's text after the run in its own colours; drawn cells keep theirs.
    host::reset_attributes(*c.display);
    host::flush_screen();
  }
  host::restore_terminal_modes();
}

void start_console(console_setup setup) {
  console_state& c = console();
  c.own_display = std::move(setup.display);
  begin_on(c.own_display, std::move(setup.streams));
  take_starting_cursor(setup.cursor);
  host::want_cursor(*c.display, c.shown_at, false, host::cursor_shape::terminal_default);
}

const screen_model& console_screen() {
  return console().screen;
}

host::screen_position console_cursor() {
  return console().cursor;
}

host::screen_position display_cursor() {
  return console().shown_at;
}

const host::terminal& console_display() {
  return *console().display;
}

}  // namespace runtime
