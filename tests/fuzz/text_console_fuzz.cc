// The console's cell operations in any order on a small screen of any size,
// narrower than a tab's eight columns too, drawn on a display that shows
// nothing: every operation ends, the cursors stay on the screen, refused
// arguments are error 5 and change nothing, and a line's text lands where
// the cursor stood.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "runtime/error_catalogue.h"
#include "runtime/text_console.h"

namespace {

using host::screen_position;
using quendar_fuzz::check;

// A screen has a text viewport above its last row, so at least two rows.
constexpr int widest = 24;
// The height drawn is 2 + byte % (tallest - 1), so it runs from 2 to 12 and includes 12.
constexpr int tallest = 12;

// Run once after the start and again after every operation, so a broken invariant aborts right
// behind the operation that caused it.
void check_cursors(host::screen_size size) {
  const runtime::screen_model& screen = runtime::console_screen();
  check(screen.width == size.width && screen.height == size.height &&
            screen.cells.size() == static_cast<std::size_t>(size.width) * size.height,
        "the model changed its size");
  const screen_position cursor = runtime::console_cursor();
  check(cursor.row >= 1 && cursor.row <= size.height, "the console cursor left the rows");
  // The console cursor may stand one column past the width, the state after a character in the
  // last column when the wrap is still due. The display cursor below has no such state and must
  // stay within the width.
  check(cursor.column >= 1 && cursor.column <= size.width + 1,
        "the console cursor left the columns");
  const screen_position shown = runtime::display_cursor();
  check(
      shown.row >= 1 && shown.row <= size.height && shown.column >= 1 && shown.column <= size.width,
      "the display cursor left the screen");
}

// Runs `operation`; true when it raised error 5, any other error escapes.
template <typename operation_t>
bool is_refused(operation_t operation) {
  // A run_failure with another number aborts inside check; an exception of another type is not
  // caught here and ends the run.
  try {
    operation();
    return false;
  } catch (const runtime::run_failure& failure) {
    check(failure.number == 5, "an error other than 5");
    return true;
  }
}

void try_set_colour(quendar_fuzz::input_reader& input) {
  // Gives -4 to 35 against the accepted 0 to 31, so both ends are overstepped; the background
  // gives -4 to 19 against 0 to 15.
  const int foreground = input.take_byte() % 40 - 4;
  const int background = input.take_byte() % 24 - 4;
  const bool with_background = input.take_byte() % 2 == 0;
  const bool refused = is_refused([&] {
    if (with_background) {
      runtime::set_colour(foreground, background);
    } else {
      runtime::set_colour(foreground);
    }
  });
  // An out-of-range background counts only when it is passed on.
  const bool in_range = foreground >= 0 && foreground <= 31 &&
                        (!with_background || (background >= 0 && background <= 15));
  check(refused != in_range, "a colour refused in range or taken out of range");
}

void try_place_cursor(quendar_fuzz::input_reader& input, host::screen_size size) {
  // Gives -1 to height + 1, so both sides of the screen are tried. The last row is a valid place,
  // although printed lines do not end there.
  const int row = input.take_byte() % (size.height + 3) - 1;
  const int column = input.take_byte() % (size.width + 3) - 1;
  const screen_position before = runtime::console_cursor();
  const bool in_range = row >= 1 && row <= size.height && column >= 1 && column <= size.width;
  const bool refused = is_refused([&] { runtime::place_cursor(row, column); });
  check(refused != in_range, "a position refused on the screen or taken off it");
  check(runtime::console_cursor() == (in_range ? screen_position{row, column} : before),
        "the cursor is not where it was placed");
}

bool has_control_code(std::string_view text) {
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31)) return true;
  }
  return false;
}

void try_print_line(std::string_view text, host::screen_size size) {
  const screen_position from = runtime::console_cursor();
  runtime::print_line(text);
  const screen_position after = runtime::console_cursor();
  check(after.column == 1 && after.row < size.height, "a line did not end in the viewport");
  const auto length = static_cast<int>(text.size());
  // Only text that fits on its row is traced to cells: at width 10, three characters from column 8
  // end in column 10, while a fourth would wrap.
  if (has_control_code(text) || from.column + length - 1 > size.width) return;
  // The line end scrolls the viewport when the text was on its last row.
  const int row = from.row == size.height - 1 ? from.row - 1 : from.row;
  // On a screen of height 2, text on row 1 has scrolled off, so there is nothing left to compare.
  if (row < 1) return;
  for (int i = 0; i < length; ++i) {
    check(runtime::cell_at(runtime::console_screen(), row, from.column + i).character ==
              static_cast<unsigned char>(text[static_cast<std::size_t>(i)]),
          "a line's text is not where the cursor stood");
  }
}

void check_blank_screen() {
  for (const runtime::cell& cell : runtime::console_screen().cells)
    check(cell.character == ' ', "a cleared screen holds a character");
  check(runtime::console_cursor() == (screen_position{1, 1}), "the cursor after a clear");
}

// Takes at least the choosing byte, which is what makes the caller's loop end.
void run_operation(quendar_fuzz::input_reader& input, host::screen_size size) {
  switch (input.take_byte() % 8) {
    case 0:
      runtime::clear_screen();
      check_blank_screen();
      break;
    case 1:
      try_set_colour(input);
      break;
    case 2:
      try_place_cursor(input, size);
      break;
    case 3:
      // The length byte is taken before the text, so up to 39 characters follow it, fewer when the
      // input runs out.
      try_print_line(input.take_text(input.take_byte() % 40), size);
      break;
    case 4:
      runtime::write_console_output(input.take_text(input.take_byte() % 40));
      break;
    case 5:
      runtime::write_failure_message(input.take_text(input.take_byte() % 40));
      break;
    case 6:
      // Handing over and taking back are chosen independently, so either may come twice in a row
      // or without the other.
      runtime::hand_over_console();
      break;
    default:
      runtime::take_back_console(false);
  }
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quendar_fuzz::input_reader input{quendar_fuzz::as_text(data, size)};
  // The braces evaluate left to right, which fixes which byte sets which dimension. Spent input
  // reads as 0, so an empty one gives a 1 by 2 screen.
  const host::screen_size screen{1 + input.take_byte() % widest,
                                 2 + input.take_byte() % (tallest - 1)};
  // The start may lie on row or column 0 or one past the far edge; check_cursors, called before
  // any operation, requires the console to have brought it onto the screen.
  const screen_position start_at{input.take_byte() % (screen.height + 2),
                                 input.take_byte() % (screen.width + 2)};
  const bool error_is_terminal = input.take_byte() % 2 == 0;
  host::terminal display;
  display.size = {screen.width, screen.height};
  // libFuzzer calls this function repeatedly in one process, so the console is started anew for
  // each input.
  runtime::start_console(
      {display,
       start_at,
       {true, [](std::string_view) {}, error_is_terminal, [](std::string_view) {}}});
  check_cursors(screen);
  while (!input.empty()) {
    run_operation(input, screen);
    check_cursors(screen);
  }
  return 0;
}
