#include "app/area_pass.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/folder_verdict.h"
#include "board/board_opening.h"
#include "board/tally.h"
#include "board/tool_frame.h"
#include "runtime/command_execution.h"
#include "runtime/listing_input.h"
#include "runtime/text_console.h"

namespace app {
namespace {

constexpr std::string_view listing_file_name = "DIR.";
constexpr int listing_file_number = 3;
constexpr int name_row = 12;
constexpr int name_column = 37;
// Wipes what a longer previous name left on row 12.
constexpr std::string_view trailer = "          ";
constexpr std::string_view command_prefix = "CD\\BBS\\";
constexpr std::string_view listing_command = "DIR>DIR";

}  // namespace

void open_board_listing() {
  runtime::open_input(listing_file_name, listing_file_number);
}

bool read_board_listing_line(std::string& line) {
  if (runtime::end_of_file(listing_file_number)) return false;
  runtime::read_line(listing_file_number, line);
  return true;
}

void run_area_pass() {
  std::string line;     // the last listing line read; then the area name
  std::string command;  // "CD\BBS\" + area name
  open_board_listing();
  // Left out of the listing, a folder link not followed names no area there.
  board::pass_over_unfollowed_links(board::board_folder);
  while (read_board_listing_line(line)) {
    folder_verdict judged = judge_folder_line(line);
    // What the board's design leaves out is no area, and no news.
    if (judged.fate == folder_fate::left_out) continue;
    runtime::assign_string(std::move(judged.area_name), line);
    if (judged.fate == folder_fate::passed_over) {
      board::pass_over_area(line, std::move(judged.reason));
      continue;
    }
    runtime::place_cursor(name_row, name_column);
    runtime::print_line(runtime::concatenate(line, trailer));
    runtime::assign_string(runtime::concatenate(command_prefix, line), command);
    // The lock holds \BBS as it was at the start: a \BBS made anew since
    // (by DS, even) is another board, which this listing does not list.
    board::stop_if_board_replaced();
    board::run_command(command);
    board::run_command(listing_command);
  }
  runtime::close_all_files();
}

}  // namespace app
