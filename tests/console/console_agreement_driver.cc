// Drives the console through one scenario on the real screen terminal and
// writes the cell model at each checkpoint, for check_agreement.py to hold
// against what a terminal emulator made of the bytes.
//
//   console_agreement_driver SCENARIO DUMP_PREFIX
//
// At checkpoint n the model goes to DUMP_PREFIX.n: a line "cursor ROW COLUMN",
// a line "clears N" (clear_screen calls so far), then one line per row of
// W cells "CCFBK": character (2 hex digits), foreground (hex), background,
// blink (0/1). On a terminal a marker (OSC 0 "checkpoint") follows each dump.
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "board/settings.h"
#include "host/tty_device.h"
#include "runtime/text_console.h"

namespace {

std::string dump_prefix;
int checkpoints = 0;
int clears = 0;

// The display's last row: the scenarios act on whatever height the terminal
// has (25 or 24 in the checks).
int last_row() {
  return host::screen_terminal().size.height;
}

// The bytes another program sends to put the terminal's cursor at the start
// of the last row.
std::string cursor_to_last_row() {
  return "\x1b[" + std::to_string(last_row()) + ";1H";
}

void clear() {
  runtime::clear_screen();
  ++clears;
}

void checkpoint() {
  const runtime::screen_model& screen = runtime::console_screen();
  std::ofstream dump(dump_prefix + "." + std::to_string(++checkpoints));
  const host::screen_position cursor = runtime::console_cursor();
  dump << "cursor " << cursor.row << ' ' << std::min(cursor.column, screen.width) << '\n';
  dump << "clears " << clears << '\n';
  for (int row = 1; row <= screen.height; ++row) {
    for (int column = 1; column <= screen.width; ++column) {
      const runtime::cell& c = runtime::cell_at(screen, row, column);
      char text[8];
      std::snprintf(text, sizeof text, "%02x%x%x%d", c.character, c.colour.foreground,
                    c.colour.background, c.colour.blink ? 1 : 0);
      dump << text;
    }
    dump << '\n';
  }
  dump.close();
  if (host::standard_output_is_console())
    static_cast<void>(host::write_standard_output("\x1b]0;checkpoint\x07"));
}

// Every colour in force, foregrounds 0-31 on every background number.
void show_colours() {
  clear();
  for (int foreground = 0; foreground < 32; ++foreground) {
    runtime::set_colour(foreground, foreground % 16);
    runtime::place_cursor(1 + foreground % 16, 1 + (foreground / 16) * 40);
    runtime::print_line("colour " + std::to_string(foreground) + " on " +
                        std::to_string(foreground % 16));
  }
  runtime::set_colour(7, 0);
  checkpoint();
}

// The characters that have no control action, drawn as glyphs.
void show_characters() {
  clear();
  std::string all;
  for (int code = 0; code < 256; ++code) {
    const bool control = code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31);
    if (!control) all += static_cast<char>(code);
  }
  runtime::set_colour(14, 1);
  runtime::print_line(all);  // 242 characters: wraps over four rows
  checkpoint();
}

void show_control_codes() {
  runtime::set_colour(2);
  clear();
  runtime::set_colour(11);
  runtime::place_cursor(3, 1);
  runtime::print_line(
      "a\tb\tc\x1c\x1c"
      "d\x1d\x1d"
      "e\x1e"
      "f\x1f"
      "g\a");
  runtime::place_cursor(6, 77);
  runtime::print_line(
      "\t"
      "x");  // the tab's blanks end in the last column
  runtime::place_cursor(8, 1);
  runtime::print_line(std::string(80, '='));  // no blank row after it
  runtime::print_line("after the full row");
  runtime::place_cursor(12, 79);
  runtime::print_line("wrap");
  runtime::place_cursor(15, 80);
  runtime::print_line(
      "\x1c"
      "R\x1d\x1d"
      "L");  // cursor right wraps to the next row
  runtime::place_cursor(20, 5);
  runtime::print_line(
      "line\rend\ncodes\x0b"
      "home");
  checkpoint();
}

void show_scrolling() {
  runtime::set_colour(12);
  clear();
  runtime::place_cursor(last_row(), 1);
  runtime::set_colour(15, 4);
  // Written from the last row, it scrolls the viewport once and stays.
  runtime::print_line("the last row, which no line end scrolls");
  for (int line = 1; line <= 30; ++line) {
    runtime::set_colour(line % 16, line % 8);
    runtime::print_line("scrolled line " + std::to_string(line));
  }
  checkpoint();
  runtime::set_colour(30, 5);
  runtime::print_line(
      "\x0c"
      "blanked viewport");  // code 12 keeps the last row
  runtime::place_cursor(last_row(), 75);
  runtime::print_line("last row wraps");
  checkpoint();
}

// The console output service, the command hand-over and the last-row rule.
void show_commands() {
  runtime::set_colour(10);
  clear();
  runtime::set_colour(14);
  runtime::place_cursor(12, 1);
  runtime::print_line("Creating ASCII directories for \\BBS\\");
  runtime::hand_over_console();  // a command that writes nothing
  runtime::take_back_console(false);
  runtime::hand_over_console();
  runtime::write_console_output("Invalid directory\r\n");
  runtime::take_back_console(false);
  runtime::print_line("after the message");
  runtime::write_console_output("\r\nFile\b\bnd\a\r\n\r\nHit any key");
  checkpoint();
  // A command whose output reaches the last row and scrolls the whole screen.
  runtime::hand_over_console();
  for (int line = 1; line <= 14; ++line) {
    runtime::write_console_output("message " + std::to_string(line) + "\r\n");
  }
  runtime::write_console_output(std::string(85, '#'));  // wraps at once at the end
  runtime::take_back_console(false);
  runtime::print_line("next output");
  checkpoint();
  // Another program moves the cursor to the last row: it is read back.
  runtime::place_cursor(5, 5);
  runtime::hand_over_console();
  runtime::prepare_console_for_program();
  static_cast<void>(host::write_standard_output(cursor_to_last_row()));
  runtime::take_back_console(true);
  runtime::print_line("after the program");
  checkpoint();
}

// The shell left its cursor on the last row.
void start_on_last_row() {
  static_cast<void>(host::write_standard_output(cursor_to_last_row()));
  runtime::set_colour(10);
  runtime::print_line("first");
  checkpoint();
}

void redirected() {
  runtime::set_colour(12);
  clear();
  runtime::set_colour(10);
  runtime::print_line("Looking for DS.COM");
  runtime::place_cursor(12, 37);
  runtime::print_line("a\nb\rc");
  runtime::write_console_output("\r\nFile not found\r\n");
  runtime::set_colour(9);
  clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  dump_prefix = argv[2];
  const std::map<std::string, std::function<void()>> scenarios = {
      {"colours", show_colours},
      {"characters", show_characters},
      {"control_codes", show_control_codes},
      {"scrolling", show_scrolling},
      {"commands", show_commands},
      {"start_on_last_row", start_on_last_row},
      {"redirected", redirected},
  };
  const auto scenario = scenarios.find(argv[1]);
  if (scenario == scenarios.end()) return 2;
  // The terminal is chosen as a run chooses it; a notice says why it is not drawn on.
  if (const auto notice = host::take_screen_terminal(board::read_settings().terminal_type))
    static_cast<void>(host::write_standard_error(notice->text));
  scenario->second();
  runtime::end_console_run();
  checkpoint();
  return 0;
}
