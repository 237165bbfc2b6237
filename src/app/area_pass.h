// The area pass: reads the listing of \BBS and has the interpreter write a
// fresh listing file DIR inside every area directory it names.
#pragma once

#include <string>

namespace app {

// The pass's own reading of the listing of \BBS, which a check also uses
// to foretell what the pass meets: opens "DIR." of the current directory
// as file 3; then each line in turn, false at its end. A failure raises
// the error the run ends with, at these places.
void open_board_listing();
bool read_board_listing_line(std::string& line);

// Opens the listing of \BBS (open_board_listing) and, line by line until
// its end, judges each line (judge_folder_line, without foresight): an area
// listed has its name shown at row 12, column 37 and "CD\BBS\" + name and
// "DIR>DIR" run; one passed over runs no command and counts as a listing not
// written, with its reason, as does, first, each link of \BBS the drive does
// not follow that may be meant as an area (board::pass_over_unfollowed_links);
// a line left out does nothing. Then all files are closed.
// Before each area's commands, the run stops when \BBS is no longer the
// folder it locked (board::stop_if_board_replaced). Any failure of a
// service ends the run through the frame.
void run_area_pass();

}  // namespace app
