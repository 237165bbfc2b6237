#include "runtime/text_console.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/error_catalogue.h"

namespace runtime {
namespace {

using dos::screen_position;
using dos::text_colour;

// The console on a display that shows nothing, so the cell model is all
// there is to look at.
class console_test : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(int width = 80, int height = 25, screen_position at = {1, 1},
             bool output_is_console = true) {
    dos::terminal display;
    display.size = {width, height};
    start_console({display, at, output_is_console,
                   [this](std::string_view bytes) { standard_output += bytes; }});
  }

  static std::string row(int number) { return row_text(console_screen(), number); }
  static const cell& at(int row, int column) { return cell_at(console_screen(), row, column); }
  // The row's text without the blanks at its end.
  static std::string text_of(int number) {
    std::string text = row(number);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  std::string standard_output;
};

void expect_error_5(auto operation) {
  try {
    operation();
    ADD_FAILURE() << "no error raised";
  } catch (const run_failure& failure) {
    EXPECT_EQ(failure.number, 5);
  }
}

TEST_F(console_test, EmptyTextOnlyEndsTheLine) {
  place_cursor(5, 10);
  print_line("");
  EXPECT_EQ(console_cursor(), (screen_position{6, 1}));
  EXPECT_EQ(text_of(5), "");
}

TEST_F(console_test, TextOfExactlyTheWidthLeavesNoBlankRow) {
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

TEST_F(console_test, PendingWrapMovesOnlyWithTheNextCharacter) {
  place_cursor(3, 75);
  print_line("abcdefg");
  EXPECT_EQ(row(3).substr(74), "abcdef");
  EXPECT_EQ(text_of(4), "g");
  EXPECT_EQ(console_cursor(), (screen_position{5, 1}));
}

TEST_F(console_test, LineEndOnTheViewportBottomScrollsItAndLeavesTheLastRow) {
  place_cursor(25, 1);
  print_line("bottom");  // written on the last row; its line end scrolls once
  set_colour(10, 2);
  place_cursor(2, 1);
  print_line("second");
  place_cursor(24, 1);
  print_line("viewport end");
  EXPECT_EQ(text_of(1), "second");
  EXPECT_EQ(text_of(23), "viewport end");
  EXPECT_EQ(text_of(24), "");
  EXPECT_EQ(at(24, 1).colour, (text_colour{10, 2, false}));
  EXPECT_EQ(text_of(25), "bottom");
  EXPECT_EQ(console_cursor(), (screen_position{24, 1}));
}

TEST_F(console_test, LineEndOnTheLastRowScrollsTheViewportAndStaysAboveIt) {
  place_cursor(2, 1);
  print_line("top");
  place_cursor(25, 1);
  print_line("on the last row");
  EXPECT_EQ(text_of(1), "top");
  EXPECT_EQ(text_of(25), "on the last row");
  EXPECT_EQ(console_cursor(), (screen_position{24, 1}));
  // Text that wraps on the last row continues on the viewport's bottom row.
  place_cursor(25, 79);
  print_line("xyz");
  EXPECT_EQ(row(25).substr(78), "xy");
  EXPECT_EQ(text_of(23), "z");
}

TEST_F(console_test, FormFeedBlanksTheViewportOnly) {
  place_cursor(25, 1);
  print_line("kept");
  place_cursor(3, 1);
  print_line("gone");
  set_colour(14, 1);
  print_line("\fX");
  EXPECT_EQ(text_of(1), "X");
  EXPECT_EQ(text_of(3), "");
  EXPECT_EQ(at(24, 80).colour, (text_colour{14, 1, false}));
  EXPECT_EQ(text_of(25), "kept");
  EXPECT_EQ(at(25, 80).colour, (text_colour{7, 0, false}));
}

TEST_F(console_test, ClearScreenBlanksEveryRowInTheColourInForce) {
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

TEST_F(console_test, CellColourIsDerivedFromTheColourInForce) {
  struct case_t {
    int foreground;
    std::optional<int> background;
    text_colour cell;
  };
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

TEST_F(console_test, BackgroundNotGivenStaysAsItWas) {
  set_colour(7, 4);
  set_colour(10);
  print_line("c");
  EXPECT_EQ(at(1, 1).colour, (text_colour{10, 4, false}));
}

TEST_F(console_test, OutOfRangeArgumentsRaiseError5AndChangeNothing) {
  set_colour(10, 1);
  place_cursor(7, 8);
  expect_error_5([] { set_colour(32); });
  expect_error_5([] { set_colour(-1); });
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

TEST_F(console_test, ErrorIsRaisedAtTheCallersLocation) {
  const int line = __LINE__ + 2;
  try {
    place_cursor(0, 0);
  } catch (const run_failure& failure) {
    EXPECT_EQ(failure.where.line(), static_cast<unsigned>(line));
  }
}

TEST_F(console_test, TheLastRowAndTheLastColumnAreAccepted) {
  place_cursor(25, 80);
  EXPECT_EQ(console_cursor(), (screen_position{25, 80}));
  start(40, 50);
  place_cursor(50, 40);
  expect_error_5([] { place_cursor(1, 41); });
  expect_error_5([] { place_cursor(51, 1); });
}

TEST_F(console_test, TabWritesBlanksToTheNextEighthColumn) {
  struct case_t {
    int column;
    int lands_at;  // where the X after the tab goes
  };
  for (const case_t c : {case_t{1, 9}, {8, 9}, {9, 17}, {73, 81}}) {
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

TEST_F(console_test, CursorCodesStopAtTheEdgesOfTheViewport) {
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

TEST_F(console_test, LineEndCodesAndTheBeepWriteNothing) {
  place_cursor(3, 5);
  print_line("a\rb\nc\ad");
  EXPECT_EQ(text_of(3), "    a");
  EXPECT_EQ(text_of(4), "b");
  EXPECT_EQ(text_of(5), "cd");
  EXPECT_EQ(console_cursor(), (screen_position{6, 1}));
}

TEST_F(console_test, OtherControlCodesAndHighCharactersArePrinted) {
  const std::string text = {'\0', '\x01', '\x06', '\x08', '\x0e', '\x1b', '\x7f', '\xb0', '\xff'};
  print_line(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(at(1, static_cast<int>(i) + 1).character, static_cast<unsigned char>(text[i]));
  }
}

TEST_F(console_test, PrintLineLeavesTheDisplayCursorWherePlaced) {
  place_cursor(12, 37);
  print_line("MAIL");
  EXPECT_EQ(console_cursor(), (screen_position{13, 1}));
  EXPECT_EQ(display_cursor(), (screen_position{12, 37}));
}

TEST_F(console_test, ConsoleOutputIsATeletypeAtTheDisplayCursor) {
  set_colour(10);
  clear_screen();
  set_colour(12);
  place_cursor(12, 1);
  print_line("heading");  // console cursor 13,1; display cursor stays at 12,1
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

TEST_F(console_test, ConsoleOutputWrapsAndScrollsTheWholeScreenAtTheBottom) {
  place_cursor(3, 1);
  print_line("third");
  set_colour(9);
  place_cursor(25, 79);
  hand_over_console();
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

TEST_F(console_test, HandOverShowsAnUnderlineAndTakeBackHidesIt) {
  place_cursor(7, 3);
  hand_over_console();
  EXPECT_TRUE(console_display().cursor_shown_wanted);
  EXPECT_EQ(console_display().shape_wanted, dos::cursor_shape::underline);
  EXPECT_EQ(console_display().cursor_wanted, (screen_position{7, 3}));
  take_back_console(false);
  EXPECT_FALSE(console_display().cursor_shown_wanted);
  EXPECT_EQ(console_cursor(), (screen_position{7, 3}));  // the command wrote nothing
}

TEST_F(console_test, TakeBackFollowsTheCommandsOutputAndTheLastRowRule) {
  place_cursor(22, 1);
  print_line("before");
  hand_over_console();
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

TEST_F(console_test, StartOnTheLastRowBeginsOnTheViewportBottom) {
  start(80, 25, {25, 7});
  EXPECT_EQ(console_cursor(), (screen_position{24, 7}));
  start(80, 25, {9, 7});
  EXPECT_EQ(console_cursor(), (screen_position{9, 7}));
}

TEST_F(console_test, RedirectedOutputGetsTheTextWithCrLfAndTheScreenOnlyTheClears) {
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

TEST_F(console_test, EndOfRunShowsTheCursorAtTheConsoleCursorInItsOwnShape) {
  place_cursor(3, 3);
  print_line("x");
  hand_over_console();
  take_back_console(false);
  end_console_run();
  EXPECT_TRUE(console_display().cursor_shown_wanted);
  EXPECT_EQ(console_display().cursor_wanted, (screen_position{4, 1}));
  EXPECT_EQ(console_display().shape_wanted, dos::cursor_shape::terminal_default);
}

}  // namespace
}  // namespace runtime
