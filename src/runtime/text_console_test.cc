/*
 * Drives the text console through its public operations and reads back the cells, the two cursors
 * and the captured streams. The console outlives each test, so the fixture starts it afresh before
 * every one, and tests that need another size or redirected streams start it again. Printed lines
 * go to the console cursor, console output to the display cursor, and many expected rows depend on
 * whether the two stand apart or have been brought together. Others depend on what scrolls: a
 * printed line end moves the rows above the last one, while console output at the bottom moves the
 * whole screen.
 */
#include "runtime/text_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>

#include "runtime/error_catalogue.h"

namespace runtime {
namespace {

using host::screen_position;
using host::text_colour;

// The console on a display that shows nothing, so the cell model is all
// there is to look at.
class console_test : public ::testing::Test {
 protected:
  // The console keeps callbacks that point into the fixture object, and gtest makes a new object
  // for each test. Starting here replaces the callbacks of the fixture that is gone before the
  // test can print.
  void SetUp() override { start(); }

  // May be called again within a test. It gives a blank model and the colour 7 on 0, but leaves
  // the captured strings as they are.
  void start(int width = 80, int height = 25, screen_position at = {1, 1},
             bool output_is_console = true, bool error_is_terminal = false, int display_fd = -1) {
    host::terminal display;
    display.size = {width, height};
    // With -1 there is no descriptor to draw on. Only the failure message routing needs a real
    // one.
    display.output_fd = display_fd;
    start_console(
        {display,
         at,
         {output_is_console, [this](std::string_view bytes) { standard_output += bytes; },
          error_is_terminal, [this](std::string_view bytes) { standard_error += bytes; }}});
  }

  // The whole width with its blanks, so an index is the column less one: substr(74) begins at
  // column 75.
  static std::string row(int number) { return row_text(console_screen(), number); }
  static const cell& at(int row, int column) { return cell_at(console_screen(), row, column); }
  // The row's text without the blanks at its end.
  static std::string text_of(int number) {
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is the
    // empty string. Blanks at the start of a row are kept.
    std::string text = row(number);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // The callbacks append, so a test that restarts the console in a loop clears both strings
  // itself.
  std::string standard_output;
  std::string standard_error;
};

// Passes only when the operation throws a run_failure with number 5. A normal return reaches
// ADD_FAILURE, and an exception of another type leaves the function and fails the test in gtest.
void expect_error_5(auto operation) {
  try {
    operation();
    ADD_FAILURE() << "no error raised";
  } catch (const run_failure& failure) {
    EXPECT_EQ(failure.number, 5);
  }
}

TEST_F(console_test, empty_text_only_ends_the_line) {
  place_cursor(5, 10);
  print_line("");
  EXPECT_EQ(console_cursor(), (screen_position{6, 1}));
  EXPECT_EQ(text_of(5), "");
}

// After 80 characters from column 1 the wrap is only pending, at column 81. The line end then
// moves one row down, to 4,1; a wrap made at once would have led to 5,1 and left row 4 blank.
TEST_F(console_test, text_of_exactly_the_width_leaves_no_blank_row) {
  for (const int width : {80, 40}) {
    start(width);
    place_cursor(3, 1);
    print_line(std::string(static_cast<std::size_t>(width), 'w'));
    EXPECT_EQ(console_cursor(), (screen_position{4, 1})) << width;
    print_line("next");
    EXPECT_EQ(text_of(3), std::string(static_cast<std::size_t>(width), 'w'));
    EXPECT_EQ(text_of(4), "next");
  }
}

// From column 75, a to f fill columns 75 to 80 and leave the wrap pending; g makes it and lands on
// 4,1. The line end then gives 5,1.
TEST_F(console_test, pending_wrap_moves_only_with_the_next_character) {
  place_cursor(3, 75);
  print_line("abcdefg");
  EXPECT_EQ(row(3).substr(74), "abcdef");
  EXPECT_EQ(text_of(4), "g");
  EXPECT_EQ(console_cursor(), (screen_position{5, 1}));
}

TEST_F(console_test, line_end_on_the_viewport_bottom_scrolls_it_and_leaves_the_last_row) {
  place_cursor(25, 1);
  print_line("bottom");  // written on the last row; its line end scrolls once
  set_colour(10, 2);
  place_cursor(2, 1);
  print_line("second");
  place_cursor(24, 1);
  // Its line end scrolls rows 1 to 24 by one: "second" goes from row 2 to 1, this text from 24 to
  // 23, and row 24 opens blank in the colour in force, 10 on 2.
  print_line("viewport end");
  EXPECT_EQ(text_of(1), "second");
  EXPECT_EQ(text_of(23), "viewport end");
  EXPECT_EQ(text_of(24), "");
  EXPECT_EQ(at(24, 1).colour, (text_colour{10, 2, false}));
  EXPECT_EQ(text_of(25), "bottom");
  EXPECT_EQ(console_cursor(), (screen_position{24, 1}));
}

TEST_F(console_test, line_end_on_the_last_row_scrolls_the_viewport_and_stays_above_it) {
  place_cursor(2, 1);
  print_line("top");
  place_cursor(25, 1);
  // The line end here scrolls "top" from row 2 to row 1 and puts the cursor on row 24, not back on
  // row 25.
  print_line("on the last row");
  EXPECT_EQ(text_of(1), "top");
  EXPECT_EQ(text_of(25), "on the last row");
  EXPECT_EQ(console_cursor(), (screen_position{24, 1}));
  // Text that wraps on the last row continues on the viewport's bottom row.
  place_cursor(25, 79);
  print_line("xyz");
  EXPECT_EQ(row(25).substr(78), "xy");
  // The wrap puts z on row 24, and the line end of the same print_line then scrolls it to row 23.
  EXPECT_EQ(text_of(23), "z");
}

TEST_F(console_test, form_feed_blanks_the_viewport_only) {
  place_cursor(25, 1);
  print_line("kept");
  place_cursor(3, 1);
  print_line("gone");
  set_colour(14, 1);
  // Code 12 also sends the cursor home, so X lands on 1,1 although printing stood on row 4. The
  // blanked cells take 14 on 1, while row 25 keeps both its text and its 7 on 0.
  print_line("\fX");
  EXPECT_EQ(text_of(1), "X");
  EXPECT_EQ(text_of(3), "");
  EXPECT_EQ(at(24, 80).colour, (text_colour{14, 1, false}));
  EXPECT_EQ(text_of(25), "kept");
  EXPECT_EQ(at(25, 80).colour, (text_colour{7, 0, false}));
}

// Unlike form feed, this reaches the last row too and brings both cursors to 1,1. Column 80 is
// read because nothing was printed there, so its colour can only come from the clear.
TEST_F(console_test, clear_screen_blanks_every_row_in_the_colour_in_force) {
  place_cursor(25, 1);
  print_line("last");
  place_cursor(7, 9);
  set_colour(12, 3);
  clear_screen();
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(text_of(r), "") << r;
    EXPECT_EQ(at(r, 80).colour, (text_colour{12, 3, false})) << r;
  }
  EXPECT_EQ(console_cursor(), (screen_position{1, 1}));
  EXPECT_EQ(display_cursor(), (screen_position{1, 1}));
}

TEST_F(console_test, cell_colour_is_derived_from_the_colour_in_force) {
  struct case_t {
    int foreground;
    std::optional<int> background;
    text_colour cell;
  };
  // A foreground from 16 up blinks in the colour 16 lower: 31 gives 15, 26 gives 10. A background
  // from 8 up loses 8: 9 gives 1, 15 gives 7. The cases without a background must stay first,
  // since they expect the 0 in force at the start.
  const case_t cases[] = {
      {31, std::nullopt, {15, 0, true}},
      {16, std::nullopt, {0, 0, true}},
      {15, std::nullopt, {15, 0, false}},
      {7, 9, {7, 1, false}},
      {0, 15, {0, 7, false}},
      {26, 8, {10, 0, true}},
  };
  for (const case_t& c : cases) {
    set_colour(c.foreground, c.background);
    place_cursor(1, 1);
    print_line("c");
    EXPECT_EQ(at(1, 1).colour, c.cell) << c.foreground;
  }
}

TEST_F(console_test, background_not_given_stays_as_it_was) {
  set_colour(7, 4);
  set_colour(10);
  print_line("c");
  EXPECT_EQ(at(1, 1).colour, (text_colour{10, 4, false}));
}

TEST_F(console_test, out_of_range_arguments_raise_error_5_and_change_nothing) {
  set_colour(10, 1);
  place_cursor(7, 8);
  expect_error_5([] { set_colour(32); });
  expect_error_5([] { set_colour(-1); });
  // The foreground is valid here and only the background is refused. The cell printed at the end
  // must still show 10 on 1, so neither half of a refused call may be kept.
  expect_error_5([] { set_colour(7, 16); });
  expect_error_5([] { set_colour(7, -1); });
  expect_error_5([] { place_cursor(26, 1); });
  expect_error_5([] { place_cursor(0, 1); });
  expect_error_5([] { place_cursor(1, 0); });
  expect_error_5([] { place_cursor(1, 81); });
  expect_error_5([] { place_cursor(-3, 5); });
  EXPECT_EQ(console_cursor(), (screen_position{7, 8}));
  EXPECT_EQ(display_cursor(), (screen_position{7, 8}));
  print_line("c");
  EXPECT_EQ(at(7, 8).colour, (text_colour{10, 1, false}));
}

TEST_F(console_test, error_is_raised_at_the_callers_location) {
  // The default argument takes the location of the call, two lines below this one. Nothing, not
  // even a comment, may be put between them without changing the 2.
  const int line = __LINE__ + 2;
  try {
    place_cursor(0, 0);
  } catch (const run_failure& failure) {
    EXPECT_EQ(failure.where.line(), static_cast<unsigned>(line));
  }
}

// The limits are those of the display's size, not fixed at 25 and 80: after the restart row 50 is
// valid and column 41 is refused.
TEST_F(console_test, the_last_row_and_the_last_column_are_accepted) {
  place_cursor(25, 80);
  EXPECT_EQ(console_cursor(), (screen_position{25, 80}));
  start(40, 50);
  place_cursor(50, 40);
  expect_error_5([] { place_cursor(1, 41); });
  expect_error_5([] { place_cursor(51, 1); });
}

TEST_F(console_test, tab_writes_blanks_to_the_next_eighth_column) {
  struct case_t {
    int column;
    int lands_at;  // where the X after the tab goes
  };
  // Stops are at columns 9, 17 and so on. From 8 the tab writes one blank, from 9 it writes eight.
  // From 73 it fills columns 73 to 80, which leaves the wrap pending, so X goes to 5,1.
  for (const case_t c : {case_t{1, 9}, {8, 9}, {9, 17}, {73, 81}}) {
    // Cleared in 2 and printed in 7: a cell that the tab merely skipped would still show 2.
    set_colour(2);
    clear_screen();
    place_cursor(4, c.column);
    set_colour(7);
    print_line("\tX");
    if (c.lands_at <= 80) {
      EXPECT_EQ(at(4, c.lands_at).character, 'X') << c.column;
    } else {
      EXPECT_EQ(at(5, 1).character, 'X') << c.column;  // the tab ended in the last column
    }
    // The blanks are written, in the colour in force.
    EXPECT_EQ(at(4, c.column).colour.foreground, 7) << c.column;
  }
}

TEST_F(console_test, tab_on_a_row_without_a_stop_ahead_fills_the_row) {
  struct case_t {
    int width;
    int column;
    std::string_view before;   // printed before the tab, from column
    screen_position lands_at;  // where the X after the tab goes
  };
  // With 7 columns there is no stop to reach, so the tab ends with the row. After "1234567" the
  // wrap is pending, so the blanks fill row 5 and X goes to 6,1. With 9 columns, a tab from column
  // 9 fills that cell and goes on over row 5 to the stop at column 9.
  const case_t cases[] = {
      {7, 1, "", {5, 1}},          {7, 5, "", {5, 1}},  {7, 1, "1234567", {6, 1}},
      {1, 1, "", {5, 1}},          {1, 1, "1", {6, 1}}, {8, 1, "", {5, 1}},
      {8, 8, "", {5, 1}},          {9, 1, "", {4, 9}},  {9, 9, "", {5, 9}},
      {9, 1, "123456789", {5, 9}},
  };
  for (const case_t& c : cases) {
    start(c.width);
    place_cursor(4, c.column);
    print_line(std::string(c.before) + "\tX");
    EXPECT_EQ(at(c.lands_at.row, c.lands_at.column).character, 'X')
        << c.width << " columns, from " << c.column << " after \"" << c.before << '"';
    // One row below X, even where X itself fills the last column.
    EXPECT_EQ(console_cursor(), (screen_position{c.lands_at.row + 1, 1})) << c.width;
  }
}

TEST_F(console_test, cursor_codes_stop_at_the_edges_of_the_viewport) {
  struct case_t {
    screen_position from;
    char code;
    screen_position to;
  };
  // On row 24 the line end of print_line scrolls the X up to row 23.
  const case_t cases[] = {
      {{1, 80}, 28, {2, 1}},    {{24, 80}, 28, {23, 80}}, {{25, 5}, 28, {25, 6}},
      {{25, 80}, 28, {25, 80}}, {{2, 1}, 29, {1, 80}},    {{1, 1}, 29, {1, 1}},
      {{25, 1}, 29, {25, 1}},   {{25, 9}, 29, {25, 8}},   {{1, 5}, 30, {1, 5}},
      {{25, 5}, 30, {25, 5}},   {{5, 5}, 30, {4, 5}},     {{24, 5}, 31, {23, 5}},
      {{25, 5}, 31, {25, 5}},   {{5, 5}, 31, {6, 5}},     {{9, 9}, 11, {1, 1}},
  };
  for (const case_t& c : cases) {
    clear_screen();
    place_cursor(c.from.row, c.from.column);
    print_line(std::string{c.code} + "X");
    EXPECT_EQ(at(c.to.row, c.to.column).character, 'X')
        << "code " << int{c.code} << " from " << c.from.row << "," << c.from.column;
  }
}

TEST_F(console_test, line_end_codes_and_the_beep_write_nothing) {
  place_cursor(3, 5);
  // CR and LF each end the line: a stands at 3,5, b at 4,1 and c at 5,1. The beep takes no cell,
  // so d follows c directly.
  print_line("a\rb\nc\ad");
  EXPECT_EQ(text_of(3), "    a");
  EXPECT_EQ(text_of(4), "b");
  EXPECT_EQ(text_of(5), "cd");
  EXPECT_EQ(console_cursor(), (screen_position{6, 1}));
}

TEST_F(console_test, other_control_codes_and_high_characters_are_printed) {
  // Built from a list because a string made from a literal would end at the zero. Code 8 is a
  // printed character for print_line, though the console output service steps back on it.
  const std::string text = {'\0', '\x01', '\x06', '\x08', '\x0e', '\x1b', '\x7f', '\xb0', '\xff'};
  print_line(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: '\xff' would otherwise compare as -1 and not as 255.
    EXPECT_EQ(at(1, static_cast<int>(i) + 1).character, static_cast<unsigned char>(text[i]));
  }
}

TEST_F(console_test, print_line_leaves_the_display_cursor_where_placed) {
  place_cursor(12, 37);
  print_line("MAIL");
  EXPECT_EQ(console_cursor(), (screen_position{13, 1}));
  EXPECT_EQ(display_cursor(), (screen_position{12, 37}));
}

TEST_F(console_test, console_output_is_a_teletype_at_the_display_cursor) {
  set_colour(10);
  clear_screen();
  set_colour(12);
  place_cursor(12, 1);
  print_line("heading");  // console cursor 13,1; display cursor stays at 12,1
  // From 12,1 the first line end leads to 13,1. The two backspaces return to column 3, where "nd"
  // replaces "le" and makes "Find". Two more line ends lead to row 15, and "Hit" leaves the
  // display cursor at column 4.
  write_console_output("\r\nFile\b\bnd\r\n\r\nHit");
  EXPECT_EQ(text_of(12), "heading");
  EXPECT_EQ(text_of(13), "Find");
  EXPECT_EQ(text_of(14), "");
  EXPECT_EQ(text_of(15), "Hit");
  // The characters keep the colour the row was blanked in.
  EXPECT_EQ(at(13, 1).colour, (text_colour{10, 0, false}));
  EXPECT_EQ(display_cursor(), (screen_position{15, 4}));
  EXPECT_EQ(console_cursor(), (screen_position{16, 1}));  // three line ends
}

TEST_F(console_test, console_output_wraps_and_scrolls_the_whole_screen_at_the_bottom) {
  place_cursor(3, 1);
  print_line("third");
  set_colour(9);
  place_cursor(25, 79);
  hand_over_console();
  // a and b fill columns 79 and 80, and the wrap scrolls at once, so c lands on row 25; the line
  // end scrolls again. That takes "ab" from row 25 to 23, c to 24 and "third" from 3 to 1.
  write_console_output("abc\r\n");  // wraps at once after column 80, as a teletype does
  EXPECT_EQ(text_of(1), "third");   // the whole screen scrolled twice
  EXPECT_EQ(row(23).substr(78), "ab");
  EXPECT_EQ(text_of(24), "c");
  EXPECT_EQ(text_of(25), "");
  EXPECT_EQ(at(25, 1).colour, (text_colour{7, 0, false}));  // the colour the cell had
  EXPECT_EQ(display_cursor(), (screen_position{25, 1}));
  // The console cursor never goes below the viewport.
  EXPECT_EQ(console_cursor(), (screen_position{24, 1}));
}

// Nothing is drawn in this test, so it reads what the console asks of the terminal: whether the
// cursor shows, its shape and its place.
TEST_F(console_test, hand_over_shows_an_underline_and_take_back_hides_it) {
  place_cursor(7, 3);
  hand_over_console();
  EXPECT_TRUE(console_display().cursor_shown_wanted);
  EXPECT_EQ(console_display().shape_wanted, host::cursor_shape::underline);
  EXPECT_EQ(console_display().cursor_wanted, (screen_position{7, 3}));
  take_back_console(false);
  EXPECT_FALSE(console_display().cursor_shown_wanted);
  EXPECT_EQ(console_cursor(), (screen_position{7, 3}));  // the command wrote nothing
}

TEST_F(console_test, take_back_follows_the_commands_output_and_the_last_row_rule) {
  place_cursor(22, 1);
  print_line("before");
  hand_over_console();
  // The console cursor stood on 23,1, so "one" goes to row 23 and "two" to row 24, and the display
  // cursor arrives on row 25 without a scroll. Taking the screen back then scrolls the viewport
  // once to bring the cursor up to row 24.
  write_console_output("one\r\ntwo\r\n");  // leaves the display cursor on the last row
  take_back_console(false);
  EXPECT_EQ(console_cursor(), (screen_position{24, 1}));
  EXPECT_EQ(text_of(21), "before");  // the viewport scrolled once
  EXPECT_EQ(text_of(22), "one");
  EXPECT_EQ(text_of(23), "two");
  EXPECT_EQ(text_of(24), "");
  print_line("next");
  EXPECT_EQ(text_of(22), "two");
  EXPECT_EQ(text_of(23), "next");
}

TEST_F(console_test, start_on_the_last_row_begins_on_the_viewport_bottom) {
  // The row moves up to the viewport's bottom and the column is kept.
  start(80, 25, {25, 7});
  EXPECT_EQ(console_cursor(), (screen_position{24, 7}));
  start(80, 25, {9, 7});
  EXPECT_EQ(console_cursor(), (screen_position{9, 7}));
}

// The rules of the last row follow the display's height: 24 rows (the
// smallest window drawn on) give a viewport of rows 1 to 23.
TEST_F(console_test, the_last_row_rules_follow_the_height_of_the_display) {
  for (const int last : {25, 24}) {
    start(80, last, {last, 7});  // the shell left its cursor on the last row
    EXPECT_EQ(console_cursor(), (screen_position{last - 1, 7})) << last;
    place_cursor(last, 1);
    print_line("bottom");  // stays: no line end scrolls the last row
    place_cursor(last - 3, 1);
    print_line("before");
    hand_over_console();
    write_console_output("one\r\ntwo\r\n");  // a command leaves the cursor on the last row
    take_back_console(false);
    EXPECT_EQ(console_cursor(), (screen_position{last - 1, 1})) << last;
    EXPECT_EQ(text_of(last - 4), "before") << last;
    EXPECT_EQ(text_of(last - 3), "one") << last;
    EXPECT_EQ(text_of(last - 2), "two") << last;
    EXPECT_EQ(text_of(last - 1), "") << last;
    EXPECT_EQ(text_of(last), "bottom") << last;
    // The report at the display cursor on the last row scrolls the whole screen.
    place_cursor(last, 1);
    // Here the last row moves too. The first line end scrolls "bottom" up one row and the text is
    // written on the last row; the second scrolls both, which leaves them on last - 2 and last -
    // 1.
    write_console_output("\r\nFile not found\r\n");
    EXPECT_EQ(text_of(last - 2), "bottom") << last;
    EXPECT_EQ(text_of(last - 1), "File not found") << last;
    EXPECT_EQ(display_cursor(), (screen_position{last, 1})) << last;
    expect_error_5([last] { place_cursor(last + 1, 1); });
  }
}

// Redirected, a CR or LF inside the text becomes CR LF, and an empty line is a bare CR LF. Neither
// print_line nor the console output touches the cells or moves the console cursor, which stays at
// 12,37, but clear_screen still colours the cells.
TEST_F(console_test, redirected_output_gets_the_text_with_cr_lf_and_the_screen_only_the_clears) {
  start(80, 25, {1, 1}, false);
  set_colour(12);
  clear_screen();
  print_line("Looking for DS.COM");
  print_line("a\nb\rc");
  print_line("");
  place_cursor(12, 37);
  write_console_output("\r\nFile not found\r\n");
  EXPECT_EQ(standard_output, "Looking for DS.COM\r\na\r\nb\r\nc\r\n\r\n\r\nFile not found\r\n");
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(text_of(r), "") << r;
  EXPECT_EQ(at(1, 1).colour, (text_colour{12, 0, false}));
  EXPECT_EQ(console_cursor(), (screen_position{12, 37}));
}

// A failure message shows on the screen while the screen is standard output
// or standard error; else it goes to standard error, never into standard output.
TEST_F(console_test, failure_messages_go_where_the_user_sees_them) {
  // The routing asks for a display with a real descriptor. This one accepts the drawing and
  // discards it, so the test needs no terminal.
  const int shown_nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(shown_nowhere, 0);
  struct route_case {
    bool output_is_console;
    bool error_is_terminal;
    int display_fd;
    bool on_screen;
    bool on_standard_error;
    bool error_shows_screen;  // a line on standard error would land on the screen
  };
  // Console output always puts the message on the screen. Otherwise that takes both a terminal as
  // standard error and a display descriptor; the last two cases lack one each, and the message
  // goes to standard error.
  const route_case cases[] = {
      {true, false, -1, true, false, false},
      {true, true, shown_nowhere, true, false, true},
      {false, true, shown_nowhere, true, false, true},
      {false, false, shown_nowhere, false, true, false},
      {false, true, -1, false, true, false},
  };
  for (const route_case& c : cases) {
    standard_output.clear();
    standard_error.clear();
    start(80, 25, {5, 1}, c.output_is_console, c.error_is_terminal, c.display_fd);
    write_failure_message("Invalid directory\r\n");
    // The reference points into the array, so the difference is the index of the case. A loop over
    // copies would break this.
    const std::string where = std::to_string(&c - cases);
    EXPECT_EQ(text_of(5) == "Invalid directory", c.on_screen) << where;
    EXPECT_EQ(standard_error, c.on_standard_error ? "Invalid directory\r\n" : "") << where;
    EXPECT_EQ(standard_output, "") << where;
    EXPECT_EQ(draws_failure_messages(), c.on_screen) << where;
    EXPECT_EQ(standard_error_shows_screen(), c.error_shows_screen) << where;
  }
  // The last case started the console with -1, so the display no longer uses this descriptor when
  // it is closed.
  close(shown_nowhere);
}

// Dropped printed output leaves a redirected standard output empty, and
// nothing else: the screen is drawn and failure messages go where they went.
TEST_F(console_test, dropped_printed_output_keeps_the_screen_and_the_failure_messages) {
  struct drop_case {
    bool output_is_console;
    bool dropped;
    std::string printed;
  };
  const drop_case cases[] = {
      {false, false, "Looking for DS.COM\r\nDS says hi\r\n"},
      {false, true, ""},
      {true, true, ""},
  };
  for (const drop_case& c : cases) {
    standard_output.clear();
    standard_error.clear();
    // Set before the start, which must leave the setting alone, as the check of
    // printed_output_dropped below requires.
    set_printed_output_dropped(c.dropped);
    start(80, 25, {1, 1}, c.output_is_console);
    print_line("Looking for DS.COM");
    place_cursor(3, 1);
    write_console_output("DS says hi\r\n");
    // Drawn at the display cursor, which the line end before it left on 4,1; hence row 4 below.
    write_failure_message("File creation error\r\n");
    const std::string where = std::to_string(&c - cases);
    EXPECT_EQ(printed_output_dropped(), c.dropped) << where;
    EXPECT_EQ(standard_output, c.printed) << where;
    EXPECT_EQ(text_of(1), c.output_is_console ? "Looking for DS.COM" : "") << where;
    EXPECT_EQ(text_of(3), c.output_is_console ? "DS says hi" : "") << where;
    EXPECT_EQ(text_of(4), c.output_is_console ? "File creation error" : "") << where;
    EXPECT_EQ(standard_error, c.output_is_console ? "" : "File creation error\r\n") << where;
  }
  // A restart does not reset this, so a later test that expects redirected text would find none.
  set_printed_output_dropped(false);
}

TEST_F(console_test, end_of_run_shows_the_cursor_at_the_console_cursor_in_its_own_shape) {
  place_cursor(3, 3);
  print_line("x");
  // Asks for the underline shape, so that the end of the run has a shape to put back.
  hand_over_console();
  take_back_console(false);
  end_console_run();
  EXPECT_TRUE(console_display().cursor_shown_wanted);
  EXPECT_EQ(console_display().cursor_wanted, (screen_position{4, 1}));
  EXPECT_EQ(console_display().shape_wanted, host::cursor_shape::terminal_default);
}

TEST_F(console_test, a_model_that_cannot_be_had_leaves_the_report_to_plain_text) {
  // A display larger than any screen: its cells are refused as memory that
  // cannot be had would be.
  EXPECT_THROW(start(5000, 5000), std::bad_alloc);
  EXPECT_EQ(console_screen().width, 80);
  EXPECT_EQ(console_screen().height, 25);
  EXPECT_EQ(console_display().output_fd, -1);
  write_console_output("Out of memory\r\n");
  write_failure_message("Cannot run DS.COM\r\n");
  print_line("after");
  EXPECT_EQ(standard_output, "Out of memory\r\nafter\r\n");
  EXPECT_EQ(standard_error, "Cannot run DS.COM\r\n");
  EXPECT_EQ(text_of(1), "");
}

}  // namespace
}  // namespace runtime
