// The drive: one host folder that stands for the root of the current DOS
// drive, and the current directory, which is this layer's own state (a DOS
// path and the host folder under it). Paths are taken apart by
// dos_path_syntax.h and resolved by dos_path_resolution.h, confined to the
// drive folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive_setting.h"
#include "host/result.h"

namespace dos {

// Makes the drive current for the rest of the run. The current directory
// becomes the DOS path of host_working_dir when it lies inside the drive
// folder, else the root. Refused with a message that names the setting
// (setting_name) and the folder, shown safely; none on success.
std::optional<host::refusal> mount_drive(const drive_setting& setting,
                                         std::string_view host_working_dir,
                                         std::string_view setting_name = "QUENDAR_DRIVE");

// The letter listings show.
char drive_letter();

// The current directory as DOS shows it: "\" or "\BBS\MAIL" (DOS names, capitals).
const std::string& current_dos_path();

// The current directory with its drive letter, as CD shows it: "C:\BBS\MAIL".
std::string format_current_directory();

// Host folder of the current directory, as an O_PATH descriptor owned by
// this layer (valid until the next change of directory).
int current_folder_fd();

// The current directory as the host names it: the drive folder's real path,
// as it was mounted, then the host names of the current directory below it
// (links among them kept as named, not resolved). It need not lead to the
// folder current_folder_fd() holds: a folder may have moved since, or a
// link on the way been changed. Compare before relying on it.
std::string current_host_folder();

// The drive folder's real host path, as it was mounted.
const std::string& drive_host_folder();

// The current directory's folders below the drive folder, root first, each
// with its host name and the DOS name that current_dos_path shows.
struct named_folder {
  std::string host_name;
  std::string dos_name;
};
std::vector<named_folder> current_folder_names();

// Changes the current directory. dos_path is absolute ("\BBS") or relative
// ("MAIL", ".."); a component in the 12-column listing form ("NEWS     OLD")
// means NEWS.OLD. Fails with the host's reason, changing nothing, when the
// path names no directory on the drive (ENOENT for a name that matches
// nothing or another drive's letter).
host::result<void> change_directory(std::string_view dos_path);

// The modification time (seconds since the epoch) of the current folder.
std::optional<long long> current_folder_time();

// The drive reads a folder's names once and keeps them for the run: it
// forgets a folder where it changes a name there itself (below), and every
// folder when this is called, after an external program ran, which may have
// changed any of them. A change by anyone else shows only after that.
void forget_drive_folder_names();

// Free bytes of the file system that holds the drive folder (0 when unknown).
unsigned long long free_bytes_on_drive();

// The volume serial number listings show: stable for one drive folder.
unsigned int volume_serial();

}  // namespace dos
