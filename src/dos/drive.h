// The drive: one host folder that stands for the root of the current DOS
// drive, and the current directory, which is this layer's own state (a DOS
// path and the host folder under it). Every path the program or a command
// names is resolved here, confined to the drive folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// What QUENDAR_DRIVE says: "[L:]folder". Without a value the drive is the
// host's "/" and the letter is C.
struct drive_setting {
  char letter = 'C';
  std::string host_folder = "/";
};

// Parses the setting's text (nullptr when unset). The letter is upper-cased.
drive_setting parse_drive_setting(const char* value);

// Makes the drive current for the rest of the run. The current directory
// becomes the DOS path of host_working_dir when it lies inside the drive
// folder, else the root. Returns an empty text on success, else a message
// that names the setting and the folder (the one start-up failure).
std::string mount_drive(const drive_setting& setting, std::string_view host_working_dir);

// The letter listings show.
char drive_letter();

// The current directory as DOS shows it: "\" or "\BBS\MAIL" (DOS names, capitals).
const std::string& current_dos_path();

// Host folder of the current directory, as an O_PATH|O_DIRECTORY descriptor
// owned by this layer (valid until the next change of directory).
int current_folder_fd();

// The drive folder itself as an O_PATH descriptor owned by this layer.
int drive_root_fd();

// Changes the current directory. dos_path is absolute ("\BBS") or relative
// ("MAIL", ".."), trailing blanks ignored; a last component in the 12-column
// listing form ("NEWS     OLD") means NEWS.OLD. Returns false, changing
// nothing, when the path names no directory on the drive.
bool change_directory(std::string_view dos_path);

// One entry of a folder as DOS sees it.
struct dos_entry {
  std::string host_name;  // the name on the host
  std::string dos_name;   // 8.3 in capitals with its dot: "NEWS.OLD", "LONGNA~1.TXT"
  bool is_directory = false;
  long long size = 0;   // bytes; 0 for directories
  long long mtime = 0;  // seconds since the epoch, host time
};

// The visible entries of the folder that dos_path names (relative to the
// current directory; "" is the current directory itself), in no particular
// order, hidden host names left out. std::nullopt with errno-style error set
// when the folder cannot be read.
std::optional<std::vector<dos_entry>> list_folder(std::string_view dos_path, int& error);

// Finds a file or folder by DOS name or alias, case-insensitively, in the
// folder of the current directory. Returns its host name.
std::optional<std::string> find_host_name(std::string_view dos_name);

// Free bytes of the file system that holds the drive folder (0 when unknown).
unsigned long long free_bytes_on_drive();

// The volume serial number listings show: stable for one drive folder.
unsigned int volume_serial();

// Forgets what is known of the names in the current folder (call after this
// layer itself created or replaced an entry there).
void forget_current_folder_names();

// The host's working directory (getcwd), "" when it cannot be known. The run
// frame passes it to mount_drive.
std::string host_working_directory();

// A folder named by a DOS path, as a listing's header and its "." entry show it.
struct dos_folder {
  std::string dos_path;  // "\" or "\BBS\MAIL", DOS names in capitals
  long long mtime = 0;   // seconds since the epoch, host time
};

// Finds the folder that dos_path names (absolute, or relative to the current
// directory; "" is the current directory), with the same path rules as
// change_directory. std::nullopt with an errno value in error when there is none.
std::optional<dos_folder> find_dos_folder(std::string_view dos_path, int& error);

// Opens the existing file that dos_path names ("DIR.", "\BBS\DIR",
// "MAIL\USERS.DAT") with open(2) flags (O_CLOEXEC is added; O_PATH is fine),
// following links inside the drive only. A name that matches nothing or
// matches a folder gives ENOENT, as DOS's file search does. Returns the
// descriptor, which the caller closes with close_file, or -1 with error set.
int open_dos_file(std::string_view dos_path, int flags, int& error);

// Where a file that a DOS path names lies, whether or not it exists yet.
struct dos_file_location {
  int folder_fd = -1;            // O_PATH descriptor of its folder; the caller closes it
  std::string folder_host_path;  // host names from the drive's root, "/"-joined; "." is the root
  std::string dos_name;          // the last component, normalized ("DIR." is DIR)
  std::optional<std::string> host_name;  // the existing entry it matches, if any
  bool is_folder = false;                // that entry is a folder (links followed inside the drive)
};

// Resolves the folder part of dos_path like change_directory and looks the
// last component up in it. std::nullopt with an errno value in error when the
// folder does not exist or its names cannot be read, or the last component is
// empty, "." or "..".
std::optional<dos_file_location> locate_dos_file(std::string_view dos_path, int& error);

// Low-level opens for this layer's own services; both stay inside the drive.
// open_in_drive opens a host path relative to the drive's root (host names
// joined by "/"), following links as if the drive folder were "/".
// open_in_folder opens one entry of an open folder without following a link
// there (for creating beside a target). Both add O_CLOEXEC and return a
// descriptor or -1 with an errno value in error.
int open_in_drive(std::string_view host_path, int flags, unsigned mode, int& error);
int open_in_folder(int folder_fd, const std::string& name, int flags, unsigned mode, int& error);

// Forgets the cached names of the open folder folder_fd: the next lookup
// reads the folder again.
void forget_folder_names(int folder_fd);

// A folder's identity and change stamps (nanoseconds), read just before this
// layer changes only a hidden name in it.
struct folder_stamps {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long mtime_ns = 0;
  long long ctime_ns = 0;
};

// The stamps of the open folder folder_fd; std::nullopt when it cannot be read.
std::optional<folder_stamps> read_folder_stamps(int folder_fd);

// Call after this layer created or removed only a hidden name in folder_fd
// (hidden names are in no table), with the stamps read just before. When the
// cached names were current then, they serve one more lookup under the
// folder's new stamps, as a fresh read would; otherwise the next lookup
// reads the folder again.
void keep_names_after_hidden_change(int folder_fd, const std::optional<folder_stamps>& before);

// How many folders this process has read for their names (for tests of the
// name cache).
unsigned long long count_folder_reads();

// How many folders' names are kept now (a small bound, whatever the number
// of folders visited).
std::size_t count_cached_folders();

// Makes every later path resolution walk component by component instead of
// using openat2(2), as on kernels that lack it; for tests of that path.
void force_component_walk(bool on);

}  // namespace dos
