// The board's folder: the one name by which the tool finds, opens, locks and
// surveys it on a drive, and the one rule by which a host folder holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/confined_open.h"
#include "host/identity.h"
#include "host/posix.h"

namespace dos {

// Its DOS name, in the drive's root.
inline constexpr std::string_view board_folder_name = "BBS";
// Its DOS path on the drive.
inline constexpr std::string_view board_folder_path = "\\BBS";

// What a host folder holds under the board's DOS name, as a drive rooted
// there resolves that name.
enum class board_folder_kind {
  found,        // a folder, or a link to one that the drive follows
  absent,       // no entry DOS finds under that name
  no_folder,    // an entry that is no folder (a file, a device, a link to one)
  refused,      // a link the drive's link rule refuses (its owner, out of the drive, a loop)
  unreachable,  // a link that leads nowhere or cannot be followed
  unreadable,   // the folder's names cannot be read
};

struct board_folder_look {
  board_folder_kind kind = board_folder_kind::absent;
  std::string host_name;  // the entry DOS finds, when there is one
  // refused, unreachable: why, shown safely ("link not followed: it leads
  // out of the drive", "link leads nowhere"); unreadable: the host's reason.
  std::string reason;
  // found: the folder's status (a link's target's), its identity.
  host::posix::file_status status;
};

// Looks at the folder `root` (its descriptor and real host path) as the
// root of a drive: the entry its DOS names give for the board's name (as the
// drive's lookup finds it among equal names), links followed by the drive's
// link rule confined to root. One look at the host; nothing is kept.
board_folder_look look_for_board_folder(const host::confined_root& root);
// The same look at the host folder of real path real_folder, opened for it
// alone; unreadable, with the host's reason, when it cannot be opened.
board_folder_look look_for_board_folder_at(const std::string& real_folder);

// The user whose home folder (host::read_user_homes, each opened and
// compared by device and inode) is the folder of status `folder`; none when
// it is no one's, or when the user database cannot be read (then no folder
// is known to be a home). The database is read at each call.
std::optional<host::user_home> find_user_home(const host::posix::file_status& folder);

// The user whose home folder the board folder that host_folder holds (by
// look_for_board_folder) is; none when it holds none or it is no one's
// home. For a hint that would suggest host_folder as a drive.
std::optional<host::user_home> find_home_as_board_folder(const std::string& host_folder);

}  // namespace dos
