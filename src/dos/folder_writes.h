// Writing in a located file's folder (dos_path_resolution.h), the drive's
// kept names of that folder kept current as it writes.
#pragma once

#include <string>

#include "dos/dos_path_resolution.h"
#include "host/posix.h"
#include "host/result.h"

namespace dos {

// Writing in a located file's folder. The drive keeps its names of that
// folder current itself: its own temporary name leaves them as they were,
// any other name makes the next lookup read the folder again.
// create_hidden_file makes a new hidden file for writing (EEXIST when the
// name is taken, EINVAL for a name that is not hidden); remove_hidden_file
// removes one; rename_over renames a hidden file over the visible target;
// open_for_append opens the target for appending, creating it when missing
// (only a regular file, never waiting: host::posix::open_regular_only).
host::result<host::posix::owned_fd> create_hidden_file(const dos_file_location& at,
                                                       const std::string& hidden_name);
host::result<void> remove_hidden_file(const dos_file_location& at, const std::string& hidden_name);
host::result<void> rename_over(const dos_file_location& at, const std::string& hidden_name,
                               const std::string& target);
host::result<host::posix::owned_fd> open_for_append(const dos_file_location& at,
                                                    const std::string& target);

}  // namespace dos
