// The host's file and clock calls, each wrapped once: descriptors, opening,
// status, folders, reading and writing, the clocks. Every call that can be
// interrupted is retried here, and every failure comes back as a result whose
// host_error names the call, the path given where the call takes one (as
// given: a caller who knows the whole host path attaches it), and the errno
// value. No layer above the host folder includes a system header.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/result.h"

namespace host::posix {

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// Owns one descriptor and closes it when it goes.
class owned_fd {
 public:
  owned_fd() = default;
  explicit owned_fd(int fd) : fd_(fd) {}
  owned_fd(owned_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  owned_fd& operator=(owned_fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  ~owned_fd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // The descriptor, which the caller now closes.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held and takes fd.
  void reset(int fd = -1);
  // Closes it and says whether the close succeeded: for a file just
  // written, a failed close can mean lost data.
  result<void> close();

 private:
  int fd_ = -1;
};

// Closes a descriptor that is not held by an owned_fd (-1 is ignored).
void close_descriptor(int fd);

// How to open: any combination, translated to open(2) flags in one place.
// Every descriptor is opened close-on-exec.
using open_flags = unsigned;
inline constexpr open_flags open_path = 1u << 0;       // O_PATH: for status and as a folder handle
inline constexpr open_flags open_folder = 1u << 1;     // O_DIRECTORY
inline constexpr open_flags open_read = 1u << 2;       // O_RDONLY
inline constexpr open_flags open_write = 1u << 3;      // O_WRONLY
inline constexpr open_flags open_append = 1u << 4;     // O_APPEND
inline constexpr open_flags open_create = 1u << 5;     // O_CREAT, mode 0666 less the umask
inline constexpr open_flags open_exclusive = 1u << 6;  // O_EXCL
inline constexpr open_flags open_no_follow = 1u << 7;  // O_NOFOLLOW
inline constexpr open_flags open_terminal = 1u << 8;   // O_RDWR | O_NOCTTY
// Only a regular file, and the open never waits: opened with O_NONBLOCK and
// O_NOCTTY (a FIFO or device neither waits for its other end nor becomes the
// controlling terminal), then judged by the status of the descriptor itself.
// A folder gives EISDIR, any other kind (FIFO, socket, device)
// special_file_error (host/result.h); a regular file is handed over with O_NONBLOCK cleared.
// Every open of a name on the drive, and of a program, asks for this.
inline constexpr open_flags open_regular_only = 1u << 9;

// special_file_error, outside_root_error and describe_error (the reason a
// message gives for an errno value) are in host/result.h, which tells every
// host_error by them.

// openat(2): path relative to folder_fd (at_working_directory for the host's
// working directory).
inline constexpr int at_working_directory = -100;
result<owned_fd> open_at(int folder_fd, const std::string& path, open_flags flags);

// openat2(2) with root_fd as "/": ".." cannot climb above it, and no link
// is followed (ELOOP at the first one on the way, magic links included).
// ENOSYS (or EPERM from a sandbox) when the kernel will not do it.
result<owned_fd> open_in_root(int root_fd, const std::string& path, open_flags flags);

// A second descriptor of what fd refers to.
result<owned_fd> duplicate(int fd);

// Clears fd's close-on-exec flag: it stays open in the program that replaces
// this process. Async-signal-safe (a child after fork calls it).
result<void> keep_open_on_exec(int fd);

enum class file_kind { regular, folder, link, other };

// What the layer needs of a file's status.
struct file_status {
  file_kind kind = file_kind::other;
  long long size = 0;
  long long mtime_ns = 0;  // nanoseconds since the epoch
  long long ctime_ns = 0;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned owner_id = 0;  // st_uid
  unsigned group_id = 0;  // st_gid
  // st_mode & 07777: read, write and execute bits, set-user-ID, set-group-ID, sticky.
  unsigned permissions = 0;

  bool is_folder() const { return kind == file_kind::folder; }
  bool is_regular() const { return kind == file_kind::regular; }
  bool is_link() const { return kind == file_kind::link; }
  long long mtime_seconds() const;
};

// Whether two statuses are of one file: the same device and inode.
inline bool is_same_file(const file_status& one, const file_status& other) {
  return one.device == other.device && one.inode == other.inode;
}

// The status of what fd refers to (an O_PATH descriptor will do).
result<file_status> status_of(int fd);

// The status of what a host path leads to now, links followed as the host
// follows them (stat(2)): for a look that keeps nothing.
result<file_status> status_of_path(const std::string& path);

// The status of one entry of a folder; a link is not followed. The const
// char* form is async-signal-safe: a child between fork and exec uses it,
// so its failure names no path (that would allocate).
result<file_status> status_of_entry(int folder_fd, const std::string& name);
result<file_status> status_of_entry(int folder_fd, const char* name);

// What check_effective_access asks of an entry: to read it, write it, or
// enter it (a folder) or run it; any together.
using access_modes = unsigned;
inline constexpr access_modes access_read = 1u << 0;
inline constexpr access_modes access_write = 1u << 1;
inline constexpr access_modes access_enter = 1u << 2;

// Whether the process, as its effective user and groups (and their
// capabilities), may do modes to the entry name of folder_fd ("." for the
// folder itself): faccessat with AT_EACCESS, a link followed. EACCES, or
// EROFS for a write on a read-only mount, when it may not.
result<void> check_effective_access(int folder_fd, const char* name, access_modes modes);

// Permission bits of file_status::permissions that give a program its file's
// owner or group.
inline constexpr unsigned set_user_id = 04000;
inline constexpr unsigned set_group_id = 02000;

// fchown(2): gives the file fd refers to an owner and a group; unchanged_id
// leaves one as it is. EPERM when the process may not.
inline constexpr unsigned unchanged_id = ~0u;
result<void> change_owner(int fd, unsigned owner_id, unsigned group_id);

// fchmod(2): sets the permissions (07777 bits) of the file fd refers to. The
// host may clear set-group-ID when the process is not in the file's group.
result<void> change_mode(int fd, unsigned permissions);

// Opens the very file fd refers to anew, with flags (an O_PATH descriptor
// becomes one to read, say): through /proc/self/fd, which leads to the open
// file itself whatever was renamed or linked since, with the file's
// permissions checked as for any open. ENOENT when /proc is not mounted.
result<owned_fd> reopen_descriptor(int fd, open_flags flags);

// The target of the link name in folder_fd.
result<std::string> read_link(int folder_fd, const std::string& name);

// The names in the folder folder_fd (an O_PATH descriptor will do), "." and
// ".." included, in the order the host gives them.
result<std::vector<std::string>> read_folder_names(int folder_fd);

// The same for a folder opened to read (open_read | open_folder), read from
// its start through that very descriptor: no second open. ECANCELED when
// *stop became true between two reads of the host (a thread asked to end).
result<std::vector<std::string>> read_open_folder_names(int folder_fd,
                                                        const std::atomic<bool>* stop = nullptr);

// How finely the file system that holds fd stamps a change, in nanoseconds:
// 20 ms for one known to stamp from the kernel's clock to the nanosecond
// (ext2/3/4, XFS, Btrfs, F2FS, ZFS, bcachefs, tmpfs, ramfs, overlayfs),
// which moves in ticks of up to 10 ms; 2 s for any other (FAT keeps even
// seconds, a network or FUSE file system what its server keeps).
long long stamp_resolution_ns(int fd);

// How many processors this process may run on (sched_getaffinity: a
// taskset or a container's CPU set counts); 1 when the host will not say.
unsigned count_usable_processors();

// realpath(3).
result<std::string> real_path(const std::string& path);

// getcwd(3); "" when it cannot be known.
std::string working_directory();

// Bytes free for an ordinary user on the file system that holds fd.
result<unsigned long long> free_bytes(int fd);

// Reads up to buffer.size() bytes; 0 is the end.
result<std::size_t> read_some(int fd, std::span<char> buffer);

// Reads up to buffer.size() bytes from offset without moving the file
// position (pread); fewer only at the end of the file.
result<std::size_t> read_at(int fd, long long offset, std::span<char> buffer);

// The whole of a regular file, up to limit bytes (more is EFBIG).
result<std::string> read_whole_file(int fd, std::size_t limit);

// Writes every byte. A descriptor that would block is waited for up to
// wait_ms at a time; when it stays full that long the write fails with
// EAGAIN. Async-signal-safe.
result<void> write_all(int fd, std::string_view bytes, int wait_ms = 100);

// Renames from over to within one folder (a failure names `from`); removes
// one entry of a folder (async-signal-safe, so its failure names no path).
result<void> rename_in(int folder_fd, const std::string& from, const std::string& to);
result<void> remove_in(int folder_fd, const char* name);

// A new folder of mode 0700 in base_fd, named lead followed by six letters
// and digits of our own (mkdirat; another name tried while one is taken),
// and a descriptor of it (open_read | open_folder, no link followed), so
// that what is made in it never goes through base's path again.
struct made_folder {
  std::string name;
  owned_fd folder;
};
result<made_folder> make_private_folder(int base_fd, const std::string& lead);

// mkdirat(2) with mode 0700; symlinkat(2): a link name in folder_fd to target.
result<void> make_folder_in(int folder_fd, const std::string& name);
result<void> make_link_in(int folder_fd, const std::string& name, const std::string& target);

// Removes everything below the folder folder_fd refers to, each folder
// opened from the one above it without following a link: a link is
// removed, never followed, so nothing outside the folder is touched,
// whatever became of its path. The first failure is returned, after as much
// as could go has gone.
result<void> empty_folder(int folder_fd);

// Removes from parent_fd the empty folder whose status is `folder`: the
// entry name when it is still that folder, else the entry of parent_fd that
// is (it was renamed within parent_fd). Another folder, file or link of
// either name stays; ENOENT when parent_fd holds that folder no more.
result<void> remove_folder_from(int parent_fd, const std::string& name, const file_status& folder);

// Whether fd has input (or its end, or an error to read) within timeout_ms
// (at least 0). A signal does not cut the wait short. Async-signal-safe.
result<bool> wait_for_input(int fd, int timeout_ms);

// The same for two descriptors at once (-1 for one that is not watched):
// 0 or 1 for the first of them that has input, std::nullopt when neither
// had any within timeout_ms. With neither watched it is a plain wait.
result<std::optional<int>> wait_for_input_on_either(int first_fd, int second_fd, int timeout_ms);

bool is_terminal(int fd);

// The calling process's id, asked of the host once and again after each
// fork (a child made by a bare clone(2) would keep its parent's).
// Async-signal-safe once it has been called outside a signal handler.
int process_id();

// The wall clock in nanoseconds since the epoch, and a monotonic clock in
// milliseconds.
long long realtime_ns();
long long monotonic_ms();

// A moment as the host's local time zone shows it (localtime_r).
struct calendar_time {
  int year = 1980;  // in full
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;     // 0-23
  int minute = 0;
};
// std::nullopt when the host cannot convert seconds (since the epoch).
std::optional<calendar_time> local_time(long long seconds);

// Sleeps for milliseconds, signals notwithstanding.
void sleep_ms(int milliseconds);

}  // namespace host::posix
