// The board a run works on: the drive that --drive or QUENDAR_DRIVE names, or
// the one found above the working directory, mounted and checked before
// anything is shown, run or written, and then held against a second run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/board_folder.h"
#include "host/result.h"

namespace board {

// The board's folder on the drive, as the floors above name it.
inline constexpr std::string_view board_folder = dos::board_folder_path;

// Where the drive came from.
enum class drive_source { option, variable, found };

struct board_request {
  std::optional<std::string> option_value;    // --drive
  std::optional<std::string> variable_value;  // QUENDAR_DRIVE
  std::string sudo_user_id;                   // SUDO_UID, as the environment holds it
  std::string working_directory;              // the host's
};

struct board_opening {
  // No run on this board, and why: one line for standard error, without the
  // program's name, its paths shown safely.
  std::optional<host::refusal> problem;
  drive_source source = drive_source::found;
  // Why the drive is taken: the user's word, or whose a found board is.
  std::string trust;
  // The owner of \BBS as it was opened (root when it cannot be read): the
  // one besides root whose folders a run of root's starts programs from
  // (dos::set_trusted_program_owner).
  unsigned board_owner = 0;
};

// Mounts the drive (the option wins over the variable; with neither, the
// board found above the working directory) in one call to the drive
// (dos::open_board_drive), keeps its \BBS as found for lock_board, and
// checks it:
// - its \BBS must be a folder, by the drive's own rules (a link followed
//   as the drive follows links, else the problem says why not); when a set
//   folder itself is named BBS, the problem suggests its parent;
// - a found board, as git trusts a repository, must be the caller's: the
//   drive folder and its BBS owned by the effective user, or, when that is
//   root, by root or by the user SUDO_UID names. Otherwise the problem names
//   the owner and the setting that accepts it. A set drive is the user's
//   word and is taken as it is.
board_opening open_board(const board_request& request);

// A hint for a word of the command line that is no option: "; did you mean
// --drive=/srv/bbs?" (quoted for a shell where it needs it, shown safely)
// when the word names a folder that exists and whose board folder, if any,
// is no user's home (dos::find_home_as_board_folder); else "".
std::string suggest_drive_option(std::string_view word);

// Takes the lock of the \BBS the last open_board found for the rest of the
// process; refused with the problem ("another run (pid N) is working on
// /srv/bbs"). A file system that has no such locks runs unlocked.
std::optional<host::refusal> lock_board();

// None while the drive's \BBS, as the drive resolves it now, is still the
// folder open_board found (its device and inode; locked or on a file system
// without locks), or when the look cannot tell; else the problem, for
// standard error: "the board's folder /srv/bbs/BBS was moved away or
// replaced during the run; no further listing is written". One look at the
// host.
std::optional<host::refusal> judge_locked_board();

}  // namespace board
