// File services on the drive: open for reading, read, close, and replacing a
// file by writing beside it and renaming over it. Each failure comes back as
// the host's errno value; the run-time layer turns it into an error number.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "dos/dos_path_resolution.h"
#include "host/posix.h"
#include "host/result.h"

namespace dos {

// Opens a file for reading only. dos_name is resolved in the current
// directory ("DIR." is the file DIR) through the drive's names, confined to
// the drive. Only a regular file opens, and the open never waits: a FIFO,
// socket or device gives host::posix::special_file_error (open_dos_file). The
// descriptor is closed with close_file.
host::result<int> open_file_for_reading(std::string_view dos_name);

// Opens a file for reading as open_file_for_reading does, for the program's
// own input: while it is open, the folders beside it are read ahead
// (read_ahead_beside_file), until close_file closes it.
host::result<int> open_file_for_input(std::string_view dos_name);

// Reads up to buffer.size() bytes; 0 is the end.
host::result<std::size_t> read_file(int fd, std::span<char> buffer);

// Closes a descriptor that open_file_for_reading or open_file_for_input
// opened (-1 is ignored); the read-ahead the latter started stops first.
void close_file(int fd);

// A file being written beside its target, to be
// renamed over it by commit_replacement. Appending opens the target itself.
struct replacement_file {
  host::posix::owned_fd file;
  dos_file_location target;    // the target's folder and names
  std::string temporary_name;  // hidden host name beside the target
  std::string target_name;     // host name of the target
  bool append = false;
};

// The host name a replacement of a located target writes, or why the target
// takes none: this is where a target is judged. A folder gives EISDIR, a
// FIFO, socket or device (links followed inside the drive)
// host::posix::special_file_error, a missing name that cannot be a new DOS
// name EINVAL.
host::result<std::string> name_replacement_target(const dos_file_location& target);

// Starts writing the file that dos_name names (resolved like
// open_file_for_reading, the folder part included), its target judged by
// name_replacement_target; a missing folder gives the host's error. Only a
// regular file is replaced or appended to, and nothing waits on a special
// file: the appending open itself takes only a regular file, never waiting.
host::result<replacement_file> begin_replacement(std::string_view dos_name, bool append);

// Writes all bytes.
host::result<void> write_replacement(replacement_file& file, std::string_view bytes);

// Renames the written file over its target (or closes an appended one, whose
// owner and mode it leaves alone). On failure the target is left as it was.
// A replaced regular file hands its owner, group and permissions (07777) to
// the new one: the owner and group where the process may set them (else the
// group alone where it may, else neither), then the permissions, less
// set-user-ID when the owner was not kept and set-group-ID when the group
// was not, so that no file becomes set-ID to someone it was not. Failing to
// set any of these does not fail the commit: the new file is written all the
// same, with what it has. A new target, or one that is no regular file (a
// link is replaced by a file of its own), keeps the mode it was created with:
// 0666 less the umask. A new target (none was there) written by root
// (effective user 0) takes the owner and group of its folder, set on the
// written file's descriptor before the rename.
host::result<void> commit_replacement(replacement_file& file);

// Throws the written file away; the target is left as it was.
void abandon_replacement(replacement_file& file);

// Removes the hidden file of a replacement begun and not yet committed or
// abandoned, if there is one; the target is left as it was. For a signal
// that ends the run: async-signal-safe, and the replacement must not be
// used afterwards.
void remove_unfinished_replacement();

}  // namespace dos
