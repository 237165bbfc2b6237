// The check of a board (--check): what a run would do there, told in plain
// columns that read at 80, without running, writing or locking anything.
#pragma once

#include "board/board_survey.h"

namespace app {

// Reads the board the frame opened as a run would meet it (DS looked up in
// \BBS, the listing of \BBS judged line by line as the area pass judges it,
// each area's entries named as its listing would name them) and tells: the
// drive and why it is taken; the DS a run would start; every folder of \BBS
// (and every link there not followed that a run passes over) with "listed"
// or why it is passed over; every link that the listings of \BBS and the
// listed areas leave out, with its host path and why; the files of the
// listed areas that DOSBox cannot open, and why (the first few of an area,
// then how many more); and a last line with the counts. Status 0 when every
// folder would be listed and every file can be opened, else 2.
board::check_report check_board(const board::drive_survey& drive);

}  // namespace app
