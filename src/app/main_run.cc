#include "app/main_run.h"

#include "app/area_pass.h"
#include "app/board_check.h"
#include "board/tally.h"
#include "board/tool_frame.h"
#include "runtime/run_frame.h"
#include "runtime/text_console.h"

namespace app {
namespace {

constexpr int light_blue = 9;
constexpr int light_green = 10;
constexpr int light_red = 12;
constexpr int yellow = 14;

// The run's steps in their one order; no step looks at an earlier one's outcome.
void run_steps() {
  runtime::start_run();
  // Start screen: blanked in the start-up colours, then in light red.
  runtime::clear_screen();
  runtime::set_colour(light_red);
  runtime::clear_screen();
  runtime::set_colour(light_green);
  runtime::print_line("Looking for DS.COM");
  // Preparation: \BBS current, DS.COM run there, the listing of \BBS written.
  board::run_command("CD\\BBS");
  board::run_command("DS N/S");
  board::run_command("DIR>DIR");
  // Progress screen: blanked in light green, banner and heading.
  runtime::clear_screen();
  runtime::set_colour(light_blue);
  runtime::place_cursor(10, 1);
  runtime::print_line("QUENDAR utility for ZORVALIN PBBS pgm. by VARNO, Version 1.0.");
  runtime::set_colour(yellow);
  runtime::place_cursor(12, 1);
  runtime::print_line("Creating ASCII directories for \\BBS\\");
  run_area_pass();
  // Closing: a blank screen and the root directory current.
  runtime::clear_screen();
  board::run_command("CD\\");
  runtime::end_run();
}

}  // namespace

int main_run(std::span<const char* const> arguments) {
  return board::run_program(arguments, run_steps, check_board);
}

}  // namespace app
