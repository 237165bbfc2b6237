// The drive: one host folder that stands for the root of the current DOS
// drive, and the current directory, which is this layer's own state (a DOS
// path and the host folder under it). Every path the program or a command
// names is resolved here, confined to the drive folder, and the drive owns
// the syntax of DOS paths (blanks, drive letter, the 12-column form).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive_setting.h"
#include "host/confined_open.h"
#include "host/posix.h"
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

// A path as typed, taken apart: blanks and tabs at both ends dropped, then a
// leading drive letter ("C:") taken off. other_drive when that letter is
// not the drive's.
struct dos_path_parts {
  bool other_drive = false;
  std::string_view path;
};
dos_path_parts split_dos_path(std::string_view text);

// Changes the current directory. dos_path is absolute ("\BBS") or relative
// ("MAIL", ".."); a component in the 12-column listing form ("NEWS     OLD")
// means NEWS.OLD. Fails with the host's reason, changing nothing, when the
// path names no directory on the drive (ENOENT for a name that matches
// nothing or another drive's letter).
host::result<void> change_directory(std::string_view dos_path);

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

// A link on the drive is followed as the host follows it, but only inside
// the drive (an absolute target that names the drive folder's real path is
// read from the drive's root) and only when the link is owned by root or by
// the owner of what it leads to (host::open_confined). Every other link is
// left out of listings and leads nowhere: no CD, open or write behind it.
struct unfollowed_link {
  std::string host_name;
  std::string dos_name;
  std::string host_path;  // the drive folder's real path, the folders walked, the link
  // Why, shown safely: "link not followed: owned by nobody (uid 65534), what
  // it leads to by root (uid 0)", "link not followed: it leads out of the
  // drive", "link leads nowhere" (see host::describe_link_refusal).
  std::string reason;
  // It dangles, or what it names cannot be reached for a host reason: DOSBox
  // leaves it out too.
  bool leads_nowhere = false;
  // What it leads to is a folder, or cannot be told (out of the drive, a
  // loop): it may be meant as an area.
  bool may_be_folder = false;
};

// The links of the folder that dos_path names (as list_folder takes it)
// that are not followed, in the host's order.
host::result<std::vector<unfollowed_link>> find_unfollowed_links(std::string_view dos_path);

// The modification time (seconds since the epoch) of the current folder.
std::optional<long long> current_folder_time();

// The drive reads a folder's names once and keeps them for the run: it
// forgets a folder where it changes a name there itself (below), and every
// folder when this is called, after an external program ran, which may have
// changed any of them. A change by anyone else shows only after that.
void forget_drive_folder_names();

// Reads the folders in the folder dos_path names ahead of the run, on
// `threads` threads, at most one for every four entries there (none for
// fewer than 1, or when dos_path names no folder that can be read): while
// the run works in one of them, the next ones in their listing's order are
// read (folder_read_ahead.h), and a listing made in a folder that is still
// as it was read uses what was read. Listings, lookups and failures stay
// those of the run's own reads. A read-ahead already running stops first.
void read_subfolders_ahead(std::string_view dos_path, unsigned threads);

// The most threads QUENDAR_THREADS may ask for, and the most an automatic
// choice takes: measured (bench/threads.sh), 4 to 6 read fastest on a disk,
// warm or cold, and more only compete.
inline constexpr unsigned most_threads = 64;
inline constexpr unsigned automatic_thread_cap = 6;

// How many threads read folders, the run's own included, the run's own included (1: the run
// alone, no folder read ahead), from QUENDAR_THREADS as typed: a whole
// number from 1 to most_threads; "" means automatic: the usable processors
// (`processors`), at most automatic_thread_cap. Any other value is
// automatic too, with problem saying so: "QUENDAR_THREADS=many is not a
// number of threads from 1 to 64: 8 used".
struct thread_choice {
  unsigned count = 1;
  std::optional<host::refusal> problem;
};
thread_choice choose_pass_threads(std::string_view typed, unsigned processors);

// How many threads read folders, the run's own included, from QUENDAR_THREADS
// as typed (choose_pass_threads over the usable processors); 1 until set.
// None, or the problem with the value, a line for standard error.
std::optional<host::refusal> set_read_ahead_threads(std::string_view typed);

// Reads the folders beside the file dos_name names (in the folder that holds
// it) ahead, on the threads set_read_ahead_threads chose beyond the run's
// own (read_subfolders_ahead).
void read_ahead_beside_file(std::string_view dos_name);

// Stops the read-ahead; once it returns, no thread of it is left. Also at
// forget_drive_folder_names, at a new mount, and when the file whose folder
// is read ahead is closed (file_services.h).
void stop_reading_ahead();

// Free bytes of the file system that holds the drive folder (0 when unknown).
unsigned long long free_bytes_on_drive();

// The volume serial number listings show: stable for one drive folder.
unsigned int volume_serial();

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

// Whether a host path (absolute) leads onto the drive, by
// host::resolve_toward_root from the drive folder's real path: its names
// are resolved as the host resolves them only up to the first link on the
// drive, which no one but open_on_drive follows. On the drive: the host
// names below the drive folder to open there ("" for the drive folder
// itself). std::nullopt: it lies elsewhere, the host's own. Fails with the
// host's reason when a name on the way cannot be looked at.
host::result<std::optional<std::string>> locate_host_path_on_drive(std::string_view host_path);

// Opens host_path (host names below the drive folder, "/"-joined; "" is the
// drive folder) confined to the drive as every name on it is: links are
// followed as the drive does (unfollowed_link).
host::result<host::posix::owned_fd> open_on_drive(std::string_view host_path,
                                                  host::posix::open_flags flags);

// open_on_drive, and when a link on the way was not followed, that link's
// host path (the drive folder's real path, then the names walked) and why,
// as host::describe_link_refusal tells it of the link itself ("link not followed:
// it leads out of the drive"); a link that leads nowhere is no refusal here.
struct link_not_followed {
  std::string host_path;
  std::string reason;
};
struct drive_opening {
  host::result<host::posix::owned_fd> opened = host::host_error{EIO};
  std::optional<link_not_followed> refused;  // none when no link was refused
};
drive_opening open_on_drive_judged(std::string_view host_path, host::posix::open_flags flags);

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

// Removes from a located file's folder the hidden temporaries that earlier
// runs of ours left when they were killed: names exactly as
// make_own_temporary_name makes them, regular files (no link followed) of
// this process's effective user, whose process id is no process's. Each
// read of the folder is looked at once; nothing else is touched, and what
// cannot be removed stays.
void remove_leftover_temporaries(const dos_file_location& at);

}  // namespace dos
