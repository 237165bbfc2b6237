// What killed runs of ours left in a folder of the drive.
#pragma once

#include "dos/dos_path_resolution.h"

namespace dos {

// Removes from a located file's folder the hidden temporaries that earlier
// runs of ours left when they were killed: names exactly as
// make_own_temporary_name makes them, regular files (no link followed) of
// this process's effective user, whose process id is no process's. Each
// read of the folder is looked at once; nothing else is touched, and what
// cannot be removed stays.
void remove_leftover_temporaries(const dos_file_location& at);

}  // namespace dos
