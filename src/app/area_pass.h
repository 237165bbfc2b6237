// The area pass: reads the listing of \BBS and has the interpreter write a
// fresh listing file DIR inside every area directory it names.
#pragma once

namespace app {

// Opens "DIR." of the current directory as file 3 and, line by line until its
// end, shows each area's name at row 12, column 37 and runs "CD\BBS\" + name
// and "DIR>DIR"; then closes all files. A name that command would not take
// as that very folder's, or that the board's DOSBox could not enter
// (board::judge_folder_name), runs no command and counts as a listing not
// written, with its reason; so does, first, each link of \BBS the drive does
// not follow that may be meant as an area (board::pass_over_unfollowed_links).
// Before each area's commands, the run stops when \BBS is no longer the
// folder it locked (board::stop_if_board_replaced). Any failure of a
// service ends the run through the frame.
void run_area_pass();

}  // namespace app
