// One run at a time on a board: an exclusive lock on a folder, held for the
// life of the process, without creating a file (flock(2) on a descriptor of
// the folder). The kernel lets it go when the process ends, however it ends.
#pragma once

#include <optional>

#include "host/posix.h"
#include "host/result.h"

namespace host {

// Takes the lock on the folder folder_fd refers to (an O_PATH descriptor
// will do), without waiting; the descriptor returned holds it and is closed
// on exec, so that no program started later keeps it. EWOULDBLOCK when
// another process holds it.
result<posix::owned_fd> lock_folder(int folder_fd);

// The process that holds a flock lock on the file fd refers to, as
// /proc/locks names it; nullopt when it cannot be told.
std::optional<int> find_lock_holder(int fd);

}  // namespace host
