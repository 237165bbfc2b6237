// The walk down a DOS path to the folder it names, private to the drive's
// files: each component looked up by its DOS name in the folder's kept names,
// the folder a walk ends in opened to read, and the folder it passed just
// before kept for the next walk while its parent still holds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/drive_state.h"
#include "host/posix.h"
#include "host/result.h"

namespace dos {

// Opens the folder that steps name from the drive's root, confined to it.
host::result<host::posix::owned_fd> open_folder(const std::vector<folder_step>& steps,
                                                host::posix::open_flags flags = folder_handle);

// Steps from an open folder, reached confined, into its entry (the last of
// steps). A plain folder is opened beside it directly; a link, or anything
// that will not open so, is resolved again from the drive's root.
host::result<host::posix::owned_fd> open_subfolder(int parent_fd,
                                                   const std::vector<folder_step>& steps,
                                                   host::posix::open_flags flags = folder_handle);

// Forgets the folder kept from the last walk.
void forget_passed_folder();

// How far a walk down a DOS path came: the folder reached and, when a
// component could not be walked, the host's reason and the rest of the path
// from that component on (or after it, when it was found but would not open:
// it is then the last of the steps).
struct folder_walk {
  resolved_folder folder;
  int error = 0;
  std::string_view rest;
};

// Walks a DOS path down to the folder it names. ".." is taken logically, on
// the DOS path, before any host name is looked at, so it stops at the root.
folder_walk walk_folder(std::string_view dos_path);

// The folder dos_path names, or the host's reason the walk stopped.
host::result<resolved_folder> resolve_folder(std::string_view dos_path);

// The host path of a walk's end for messages: the drive folder's real path,
// the host names of the folders walked, then what is left of the path as DOS
// names ("." skipped, ".." taking back the name before it).
std::string describe_walk(const folder_walk& walk);

// The host path a message names for the entry name of the folder at
// folder_host_path (host names below the drive's root, "." the root).
std::string describe_entry_host_path(std::string_view folder_host_path, std::string_view name);

}  // namespace dos
