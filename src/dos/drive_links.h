// The link rule on the drive: which links are followed, why the others are
// not, and the links of a folder the drive leaves out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/folder_names.h"
#include "host/result.h"

namespace dos {

// A link on the drive is followed as the host follows it, but only inside
// the drive (an absolute target that names the drive folder's real path is
// read from the drive's root) or beneath a followed folder (below), and only
// when the link is owned by root or by the owner of what it leads to
// (host::open_confined). Every other link is left out of listings and leads
// nowhere: no CD, open or write behind it.
struct unfollowed_link {
  std::string host_name;
  std::string dos_name;
  std::string host_path;  // the drive folder's real path, the folders walked, the link
  // Why, shown safely: "link not followed: owned by nobody (uid 65534), what
  // it leads to by root (uid 0)", "link leads nowhere" (see
  // host::describe_link_refusal); one that leads out names where, and the
  // setting that would follow it: "link not followed: it leads out of the
  // drive to /mnt/cdrom (--follow=/mnt/cdrom or QUENDAR_FOLLOW would follow it)".
  std::string reason;
  // It dangles, or what it names cannot be reached for a host reason: DOSBox
  // leaves it out too.
  bool leads_nowhere = false;
  // What it leads to is a folder, or cannot be told (out of the drive, a
  // loop): it may be meant as an area. Never one that leads nowhere.
  bool may_be_folder = false;
};

// A folder outside the drive that links may lead into, as a setting names
// it: setting_name ("--follow", "QUENDAR_FOLLOW") and the host folder.
struct followed_setting {
  std::string setting_name;
  std::string host_folder;
};

// Opens each folder links of the drive may lead into beneath, for the rest
// of the run (none by default: a link out of the drive is not followed), at
// its start, before any folder is read ahead: the read-ahead's threads walk
// beneath the folders it replaces, whose descriptors it closes. Each must be
// an absolute host path of an existing folder; else nothing is set and the
// refusal names the setting, the folder and why ("--follow: the followed
// folder "cdrom" is not an absolute path"), shown safely.
std::optional<host::refusal> set_followed_folders(const std::vector<followed_setting>& folders);

// The links of the folder that dos_path names (as list_folder takes it)
// that are not followed, in the host's order.
host::result<std::vector<unfollowed_link>> find_unfollowed_links(std::string_view dos_path);

// For the drive's own files: an entry's status as the drive shows it
// (entry_status), of the entry host_name in the open folder folder_fd at
// folder_host_path (host names below the drive's root), links followed by the
// rule above.
host::result<entry_status> stat_followed(int folder_fd, std::string_view folder_host_path,
                                         const std::string& host_name);
// The same, by the rule above confined to `root`, a folder looked at as a
// drive's root before it is mounted (the board's rule, board_folder.h).
host::result<entry_status> stat_followed(const host::confined_root& root, int folder_fd,
                                         std::string_view folder_host_path,
                                         const std::string& host_name);

// The status of entry `index` of a folder's names: as read ahead with them
// (read_ahead, folder_names::statuses; none there is an entry gone), else
// asked of the host now.
host::result<entry_status> find_entry_status(
    const std::vector<std::optional<entry_status>>& read_ahead, std::size_t index, int folder_fd,
    std::string_view folder_host_path, const std::string& host_name);

// Why an unfollowed entry's link is not followed; see host::describe_link_refusal.
// Paths in it are shown under root_host_folder, the drive folder's real path
// unless given.
std::string describe_unfollowed(const entry_status& status);
std::string describe_unfollowed(const entry_status& status, std::string_view root_host_folder);

}  // namespace dos
