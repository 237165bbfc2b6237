// What a DOS path names on the drive: the folder's entries as DOSBox lists
// them, a file located (whether or not it exists yet), its status, its host
// path for messages, and the existing file opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix.h"
#include "host/result.h"

namespace dos {

// One entry of a folder as DOS sees it.
struct dos_entry {
  std::string host_name;  // the name on the host
  std::string dos_name;   // 8.3 in capitals with its dot: "NEWS.OLD", "LONGNA~1.TXT"
  bool is_directory = false;
  long long size = 0;   // bytes; 0 for directories
  long long mtime = 0;  // seconds since the epoch, host time
};

// The entries of the folder that dos_path names (relative to the current
// directory; "" is the current directory itself) as DOSBox lists them, in no
// particular order: each DOS name once per host entry, with the host name and
// data of the entry a lookup of that name finds (two entries DOSBox names
// alike show the same file; "Q." shows Q's, or is left out when there is no
// Q). Hidden host names are left out, and so is a link the drive does not
// follow (find_unfollowed_links), as DOSBox leaves out one that leads
// nowhere; its name still counts for the others' aliases. being_created,
// unless empty, is the normalized DOS name of a file about to be created
// there, which counts in those lookups as DOSBox will see the folder (it is
// not itself listed).
host::result<std::vector<dos_entry>> list_folder(std::string_view dos_path,
                                                 std::string_view being_created = {});

// Reads the current directory's names, kept as every read is for the
// lookups after it, so that a file about to be made there can tell a folder
// that cannot be read from a file that cannot be made: the host's reason
// when they cannot be read. A current directory that cannot be found is
// left to the lookup that follows.
host::result<void> read_current_folder_names();

// Where a file that a DOS path names lies, whether or not it exists yet.
struct dos_file_location {
  host::posix::owned_fd folder;  // O_PATH descriptor of its folder
  std::string folder_host_path;  // host names from the drive's root, "/"-joined; "." is the root
  // The folder's status as the drive had it (its identity, which the
  // descriptor keeps), when it had one.
  std::optional<host::posix::file_status> folder_status;
  std::string dos_name;  // the last component, normalized ("DIR." is DIR), cut to 8.3
  std::optional<std::string> host_name;  // the existing entry it matches, if any
  bool is_folder = false;  // that entry is a folder (links followed as the drive does)
  // That entry is neither a regular file nor a folder (a FIFO, socket or
  // device; links followed as the drive does).
  bool is_special = false;
  // That entry is a link the drive does not follow: why (unfollowed_link's
  // reason); "" otherwise.
  std::string unfollowed_link;
  // That entry's own status as the lookup found it, when it is no link
  // (read with the folder's names, or just now): its owner and mode for
  // a file that replaces it.
  std::optional<host::posix::file_status> entry_status;
  // The folder's names, as last read, hold hidden temporaries of ours
  // (remove_leftover_temporaries has something to look at).
  bool holds_own_temporaries = false;
};

// Resolves the folder part of dos_path like change_directory and looks the
// last component up in it. ENOENT when the folder does not exist or the last
// component is empty, "." or "..".
host::result<dos_file_location> locate_dos_file(std::string_view dos_path);

// The status of what dos_path names now, found as locate_dos_file finds it
// and links followed as the drive follows them: one look at the host where
// the drive keeps the folder's names. ENOENT as locate_dos_file gives it,
// and for a name that matches nothing or a link the drive does not follow.
host::result<host::posix::file_status> find_dos_file_status(std::string_view dos_path);

// The host path of what dos_path names, for messages: the drive folder's
// real path, the host names of the folders it resolves to, then the entry's
// host name, or the DOS name a new file would take (locate_dos_file). A path
// that names a folder ("", "..", "\BBS\MAIL\") gives that folder's. Where a
// folder on the way cannot be found or read, the path goes on from the last
// one found with the rest as DOS names: the best the host can be told of
// what was meant.
std::string describe_host_path(std::string_view dos_path);
std::string describe_host_path(const dos_file_location& location);

// Opens the existing file that dos_path names ("DIR.", "\BBS\DIR",
// "MAIL\USERS.DAT"), following links as the drive does, with flags and
// host::posix::open_regular_only: only a regular file opens, and the open never
// waits. A name that matches nothing or matches a folder gives ENOENT, as
// DOS's file search does; a FIFO, socket or device host::posix::special_file_error.
host::result<host::posix::owned_fd> open_dos_file(std::string_view dos_path,
                                                  host::posix::open_flags flags);

}  // namespace dos
