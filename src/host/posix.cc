/*
 * Wraps the Linux calls for files, folders, polling, clocks and process facts, turning a -1 answer
 * and errno into a result that carries the error. Opening goes through one translation of flags
 * and one check for regular files, and what comes back is an owned_fd that closes itself. Most
 * work is done relative to a folder descriptor, so a folder renamed meanwhile is still the one
 * worked on. The larger operations, such as emptying a folder or making a private one, are built
 * from the small wrappers here. errno has to be read straight after the failing call, before
 * anything else can change it.
 */
#include "host/posix.h"
#include "host/interrupted.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace host::posix {
namespace {

// fcntl(2) with an int argument, wrapped once: the descriptor's flags, a
// copy of it, its close-on-exec flag. Async-signal-safe.
result<int> control_descriptor(int fd, int command, int argument) {
  const int answer = ::fcntl(fd, command, argument);
  if (answer < 0) return last_host_error("fcntl");
  return answer;
}

// Linux releases the descriptor even when close reports an error, so it
// is never retried.
result<void> close_once(int fd) {
  if (::close(fd) != 0) return last_host_error("close");
  return {};
}

// unlinkat(2): a name, or with AT_REMOVEDIR an empty folder.
result<void> remove_entry(int folder_fd, const char* name, int flags) {
  if (::unlinkat(folder_fd, name, flags) != 0) return last_host_error("unlinkat");
  return {};
}

// Every descriptor opened through here is closed on exec; keep_open_on_exec lifts that for one a
// started program must inherit. O_RDONLY is 0 on Linux, so open_read adds no bit of its own.
int to_open_flags(open_flags flags) {
  int host = O_CLOEXEC;
  if ((flags & open_path) != 0) host |= O_PATH;
  if ((flags & open_folder) != 0) host |= O_DIRECTORY;
  if ((flags & open_read) != 0) host |= O_RDONLY;
  if ((flags & open_write) != 0) host |= O_WRONLY;
  if ((flags & open_append) != 0) host |= O_APPEND;
  if ((flags & open_create) != 0) host |= O_CREAT;
  if ((flags & open_exclusive) != 0) host |= O_EXCL;
  if ((flags & open_no_follow) != 0) host |= O_NOFOLLOW;
  if ((flags & open_terminal) != 0) host |= O_RDWR | O_NOCTTY;
  // The kind of file is known only after the open, so the open itself must do no harm: O_NONBLOCK
  // keeps a FIFO without a writer from stalling it, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  if ((flags & open_regular_only) != 0) host |= O_NONBLOCK | O_NOCTTY;
  return host;
}

// The rule of open_regular_only, on the descriptor just opened: nothing but
// a regular file stays open, and it reads and writes as one opened without
// O_NONBLOCK (for a regular file the flag changes nothing but lease breaks).
result<owned_fd> keep_if_regular(owned_fd opened, open_flags flags) {
  // Each early return below destroys opened, which closes the descriptor, so a refused file does
  // not stay open.
  if ((flags & open_regular_only) == 0) return opened;
  auto status = status_of(opened.get());
  if (!status) return status.failure();
  if (status->is_folder()) return host_error{EISDIR, "open"};
  if (!status->is_regular()) return host_error{special_file_error, "open"};
  const result<int> file_flags = control_descriptor(opened.get(), F_GETFL, 0);
  if (!file_flags) return file_flags.failure();
  // F_SETFL replaces the whole set of status flags, so the present ones are read first; setting
  // them from nothing would drop O_APPEND.
  auto blocking = control_descriptor(opened.get(), F_SETFL, *file_flags & ~O_NONBLOCK);
  if (!blocking) return blocking.failure();
  return opened;
}

constexpr mode_t new_file_mode = 0666;  // less the umask, as every tool creates files

long long to_ns(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::folder;
  if (S_ISLNK(mode)) return file_kind::link;
  return file_kind::other;
}

// poll(2), wrapped once: how many of the descriptors had their events
// within timeout_ms (at least 0); a negative descriptor is passed over. A
// signal does not cut the wait short: the wait goes on for the time left.
// Async-signal-safe, as write_all in a signal handler needs it.
result<int> poll_descriptors(std::span<pollfd> waiting, int timeout_ms) {
  // The end is fixed once, before the first wait. With 1000 ms asked and a signal after 300, the
  // next poll gets 700; starting again from timeout_ms would let repeated signals stretch the wait
  // without end.
  const long long deadline = monotonic_ms() + timeout_ms;
  int left = timeout_ms;
  for (;;) {
    const int ready = ::poll(waiting.data(), waiting.size(), left);
    if (ready >= 0) return ready;
    if (errno != EINTR) return last_host_error("poll");
    left = static_cast<int>(std::max(0LL, deadline - monotonic_ms()));
  }
}

// Whether `events` came on fd within timeout_ms.
result<bool> wait_for_events(int fd, short events, int timeout_ms) {
  pollfd waiting{fd, events, 0};
  const result<int> ready = poll_descriptors(std::span<pollfd>(&waiting, 1), timeout_ms);
  if (!ready) return ready.failure();
  return *ready > 0;
}

file_status to_status(const struct stat& status) {
  // The values are given by position, so their order has to follow the fields of file_status. The
  // mask 07777 keeps the permissions with the set-id and sticky bits and drops the file type,
  // which kind_of has already read: 0100644 becomes 0644.
  return {kind_of(status.st_mode),
          static_cast<long long>(status.st_size),
          to_ns(status.st_mtim),
          to_ns(status.st_ctim),
          static_cast<unsigned long long>(status.st_dev),
          static_cast<unsigned long long>(status.st_ino),
          static_cast<unsigned>(status.st_uid),
          static_cast<unsigned>(status.st_gid),
          static_cast<unsigned>(status.st_mode & 07777)};
}

}  // namespace

// Takes ownership of fd after closing the one held. The outcome of that close is dropped; a caller
// who needs it calls close() first.
void owned_fd::reset(int fd) {
  if (fd_ >= 0) close_descriptor(fd_);
  fd_ = fd;
}

result<void> owned_fd::close() {
  if (fd_ < 0) return host_error{EBADF, "close"};
  // The number is forgotten before the close, whatever its outcome. The kernel may hand the same
  // number to the next open, and a second close from the destructor would then hit that other
  // file.
  return close_once(std::exchange(fd_, -1));
}

void close_descriptor(int fd) {
  // Nothing was written through it that a failed close could lose.
  if (fd >= 0) (void)close_once(fd);
}

result<owned_fd> open_at(int folder_fd, const std::string& path, open_flags flags) {
  const int folder = folder_fd == at_working_directory ? AT_FDCWD : folder_fd;
  const int fd = retry_interrupted(
      [&] { return ::openat(folder, path.c_str(), to_open_flags(flags), new_file_mode); });
  if (fd < 0) return with_path(last_host_error("open"), path);
  return keep_if_regular(owned_fd(fd), flags).with_path(path);
}

result<owned_fd> open_in_root(int root_fd, const std::string& path, open_flags flags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(to_open_flags(flags));
  // openat2 refuses a mode without O_CREAT with EINVAL, where openat would ignore it.
  how.mode = (flags & open_create) != 0 ? new_file_mode : 0;
  // An absolute path or a ".." is resolved as if root_fd were "/", so the walk cannot climb out of
  // it, and a symbolic link anywhere in the path fails with ELOOP.
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: the kernel saw a rename race during the walk.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Both EINTR and EAGAIN use up an attempt, so a folder tree under constant renaming cannot
    // hold the caller here; after the sixteenth the last error is returned.
    const long fd = ::syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return keep_if_regular(owned_fd(static_cast<int>(fd)), flags).with_path(path);
    if (errno != EINTR && errno != EAGAIN) break;
  }
  return with_path(last_host_error("open"), path);
}

result<owned_fd> duplicate(int fd) {
  // The copy shares the file offset, the status flags and any flock lock with fd.
  // reopen_descriptor gives an independent open instead.
  const result<int> copy = control_descriptor(fd, F_DUPFD_CLOEXEC, 0);
  if (!copy) return copy.failure();
  return owned_fd(*copy);
}

result<void> keep_open_on_exec(int fd) {
  // Close-on-exec is the one descriptor flag Linux has here, so writing 0 clears it and loses
  // nothing else.
  const result<int> kept = control_descriptor(fd, F_SETFD, 0);
  if (!kept) return kept.failure();
  return {};
}

// Plain division rounds toward zero and would put -1 ns in second 0. Here it gives -((1 +
// 999999999) / 1000000000), which is -1, and -1500000000 ns gives -2.
long long file_status::mtime_seconds() const {
  // Floor division, so that times before the epoch keep their second.
  return mtime_ns >= 0 ? mtime_ns / 1'000'000'000LL
                       : -((-mtime_ns + 999'999'999LL) / 1'000'000'000LL);
}

result<file_status> status_of(int fd) {
  if (fd < 0) return host_error{EBADF, "fstat"};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_host_error("fstat");
  return to_status(status);
}

result<file_status> status_of_path(const std::string& path) {
  struct stat status {};
  // stat follows a symbolic link to its target, unlike status_of_entry, which describes the link
  // itself.
  if (::stat(path.c_str(), &status) != 0) return with_path(last_host_error("stat"), path);
  return to_status(status);
}

// The const char* form does the work; this one adds the name to a failure.
result<file_status> status_of_entry(int folder_fd, const std::string& name) {
  return status_of_entry(folder_fd, name.c_str()).with_path(name);
}

result<file_status> status_of_entry(int folder_fd, const char* name) {
  struct stat status {};
  // Without AT_SYMLINK_NOFOLLOW a link to a folder would count as a folder, and empty_folder_into
  // would try to go into it instead of removing the link.
  if (::fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
    return last_host_error("fstatat");
  return to_status(status);
}

result<void> check_effective_access(int folder_fd, const char* name, access_modes modes) {
  const int mode = ((modes & access_read) != 0 ? R_OK : 0) |
                   ((modes & access_write) != 0 ? W_OK : 0) |
                   ((modes & access_enter) != 0 ? X_OK : 0);
  // AT_EACCESS asks for the effective ids, which decide real opens; faccessat by itself asks for
  // the real ones. With no mode given, the question is only whether name exists.
  if (::faccessat(folder_fd, name, mode == 0 ? F_OK : mode, AT_EACCESS) != 0)
    return last_host_error("faccessat");
  return {};
}

result<void> change_owner(int fd, unsigned owner_id, unsigned group_id) {
  // An id of 4294967295, which is -1 as a uid_t or gid_t, tells fchown to leave that owner or
  // group as it is.
  if (retry_interrupted([&] {
        return ::fchown(fd, static_cast<uid_t>(owner_id), static_cast<gid_t>(group_id));
      }) != 0) {
    return last_host_error("fchown");
  }
  return {};
}

result<void> change_mode(int fd, unsigned permissions) {
  if (retry_interrupted([&] { return ::fchmod(fd, static_cast<mode_t>(permissions & 07777)); }) !=
      0) {
    return last_host_error("fchmod");
  }
  return {};
}

result<std::string> read_link(int folder_fd, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder_fd, name.c_str(), target.data(), target.size());
    if (length < 0) return with_path(last_host_error("readlinkat"), name);
    // readlinkat cuts a long target without an error and adds no final NUL. A length equal to the
    // buffer may therefore be a cut one: a target of exactly 256 bytes is read again with room for
    // 512.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

result<owned_fd> reopen_descriptor(int fd, open_flags flags) {
  if (fd < 0) return host_error{EBADF, "open"};
  // Opening the /proc link gives a new open of the same file, with its own offset and flags, even
  // if the file was renamed since. It needs /proc to be mounted.
  return open_at(AT_FDCWD, "/proc/self/fd/" + std::to_string(fd), flags);
}

result<std::vector<std::string>> read_folder_names(int folder_fd) {
  // A folder handle may be O_PATH, which the host will not read: open it anew.
  auto opened = open_at(folder_fd, ".", open_read | open_folder);
  if (!opened) return opened.failure();
  return read_open_folder_names(opened->get());
}

// Reads from the start whatever the descriptor's position, and leaves that position at the end.
// The names come in the kernel's order and include "." and "..", which callers skip themselves.
result<std::vector<std::string>> read_open_folder_names(int folder_fd,
                                                        const std::atomic<bool>* stop) {
  // getdents64 itself, where opendir would add an fstat and two fcntl calls
  // to every folder a run reads.
  if (::lseek(folder_fd, 0, SEEK_SET) < 0) return last_host_error("lseek");
  alignas(dirent64) std::array<char, 32768> buffer;
  std::vector<std::string> names;
  for (;;) {
    // Looked at before each buffer of entries, not for each name. Relaxed order is enough because
    // the flag guards no other data.
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      return host_error{ECANCELED, "getdents64"};
    const ssize_t got =
        retry_interrupted([&] { return ::getdents64(folder_fd, buffer.data(), buffer.size()); });
    if (got < 0) return last_host_error("getdents64");
    if (got == 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      names.emplace_back(entry->d_name);
      // Records vary in length with their names, so d_reclen is the only way to the next one.
      at += entry->d_reclen;
    }
  }
}

// An unlisted file system and a failed fstatfs both get the coarse 2 s, so not knowing never
// claims a finer stamp than there may be.
long long stamp_resolution_ns(int fd) {
  constexpr long long fine_ns = 20'000'000;
  constexpr long long coarse_ns = 2'000'000'000;
  struct statfs status {};
  if (::fstatfs(fd, &status) != 0) return coarse_ns;
  // Where f_type is a signed 32-bit number, a magic with its top bit set, such as 0xca451a4e,
  // would be negative; the cast makes it match its case.
  switch (static_cast<unsigned long>(status.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case 0x2fc12fc1:  // ZFS
    case 0xca451a4e:  // bcachefs
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return fine_ns;
    default:
      return coarse_ns;
  }
}

unsigned count_usable_processors() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  // This counts the processors the calling thread may run on, which taskset or a container's
  // cpuset can make fewer than the machine has. A failure counts as 1, so the answer is never 0.
  if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&usable), 1));
}

result<std::string> real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return with_path(last_host_error("realpath"), path);
  // realpath allocated the text, so it is copied before being freed.
  std::string found(real);
  std::free(real);
  return found;
}

std::string working_directory() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size()) != nullptr) {
      // getcwd fills only the front of the buffer; the NUL it wrote marks where the path ends.
      path.resize(std::strlen(path.c_str()));
      return path;
    }
    // Only a buffer too small is worth another try. A working directory that was removed gives
    // ENOENT, and so an empty string.
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
}

result<unsigned long long> free_bytes(int fd) {
  struct statvfs status {};
  if (::fstatvfs(fd, &status) != 0) return last_host_error("fstatvfs");
  // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize, not f_bsize.
  // The cast comes before the product, so it is reckoned in 64 bits.
  return static_cast<unsigned long long>(status.f_bavail) * status.f_frsize;
}

// 0 means the end of the file, or an empty buffer; fewer bytes than asked for are no error.
result<std::size_t> read_some(int fd, std::span<char> buffer) {
  const ssize_t count = retry_interrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (count < 0) return last_host_error("read");
  return static_cast<std::size_t>(count);
}

// pread leaves the descriptor's own offset alone. The loop makes a short count mean the end of the
// file: 100 bytes asked at offset 950 of a 1000-byte file give 50. After an error the bytes
// already read are not reported.
result<std::size_t> read_at(int fd, long long offset, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t count = retry_interrupted([&] {
      return ::pread(fd, buffer.data() + done, buffer.size() - done,
                     static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
    if (count == 0) break;
    if (count < 0) return last_host_error("pread");
    done += static_cast<std::size_t>(count);
  }
  return done;
}

result<std::string> read_whole_file(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto count = read_some(fd, buffer);
    if (!count) return count.failure();
    // The end is a read of 0 bytes, not the size from fstat, because files in /proc report a size
    // of 0. Reading starts at the descriptor's present offset.
    if (*count == 0) return bytes;
    // Checked before the append, so bytes never grows past limit; a file of exactly limit bytes
    // still passes.
    if (bytes.size() + *count > limit) return host_error{EFBIG, "read"};
    bytes.append(buffer, *count);
  }
}

// On failure, part of bytes may already have been written, and the caller is not told how much.
result<void> write_all(int fd, std::string_view bytes, int wait_ms) {
  while (!bytes.empty()) {
    const ssize_t written =
        retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      // wait_ms bounds each wait, not the whole write: a reader that keeps taking a little keeps
      // the call going. A failed poll counts as a wait that ran out.
      if (wait_for_events(fd, POLLOUT, wait_ms).value_or(false)) continue;
      return host_error{EAGAIN, "write"};
    }
    // A write of 0 bytes sets no errno and would loop for ever if tried again, so it is given an
    // error of its own.
    return written < 0 ? last_host_error("write") : host_error{EIO, "write"};
  }
  return {};
}

result<void> rename_in(int folder_fd, const std::string& from, const std::string& to) {
  // An existing file called to is replaced in one step, so others see either the old file or the
  // new one.
  if (::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) != 0)
    return with_path(last_host_error("renameat"), from);
  return {};
}

result<void> remove_in(int folder_fd, const char* name) {
  return remove_entry(folder_fd, name, 0);
}

namespace {

// getrandom(2): bytes from the kernel's pool, which never blocks once the
// pool is ready at boot.
result<void> fill_random(std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        retry_interrupted([&] { return ::getrandom(bytes.data() + done, bytes.size() - done, 0); });
    if (got < 0) return last_host_error("getrandom");
    // getrandom may give fewer bytes than asked for, so the rest is asked for again.
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Six letters and digits, as mkdtemp makes them.
result<std::string> make_random_tail() {
  constexpr std::string_view characters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> bytes{};
  if (auto filled = fill_random(bytes); !filled) return filled.failure();
  std::string tail;
  for (const unsigned char byte : bytes)
    tail += characters[byte % characters.size()];
  return tail;
}

}  // namespace

result<made_folder> make_private_folder(int base_fd, const std::string& lead) {
  // As mkdtemp: a name taken is no failure while another may be free.
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto tail = make_random_tail();
    if (!tail) return tail.failure();
    const std::string name = lead + *tail;
    // mkdirat both tests the name and takes it in one step, so two processes that draw the same
    // tail cannot both get the folder.
    if (auto made = make_folder_in(base_fd, name); !made) {
      if (made.error() == EEXIST) continue;
      return made.failure();
    }
    // open_no_follow refuses a symbolic link put in the folder's place since it was made.
    auto folder = open_at(base_fd, name, open_read | open_folder | open_no_follow);
    if (!folder) return folder.failure();
    return made_folder{name, std::move(*folder)};
  }
  return host_error{EEXIST, "mkdirat"};
}

result<void> make_folder_in(int folder_fd, const std::string& name) {
  // 0700 keeps other users out from the moment the folder exists; the umask can only take bits
  // away.
  if (::mkdirat(folder_fd, name.c_str(), 0700) != 0)
    return with_path(last_host_error("mkdirat"), name);
  return {};
}

result<void> make_link_in(int folder_fd, const std::string& name, const std::string& target) {
  // The target is stored as given and need not exist.
  if (::symlinkat(target.c_str(), folder_fd, name.c_str()) != 0)
    return with_path(last_host_error("symlinkat"), name);
  return {};
}

namespace {

// Empties the folder folder_fd; the first failure is kept in first_error.
void empty_folder_into(int folder_fd, std::optional<host_error>& first_error) {
  auto keep = [&first_error](const result<void>& done) {
    if (!done && !first_error) first_error = done.failure();
  };
  // All names are read before the first removal, so removing entries cannot disturb the listing.
  auto names = read_folder_names(folder_fd);
  if (!names) return keep(names.failure());
  for (const std::string& entry : *names) {
    if (entry == "." || entry == "..") continue;
    auto status = status_of_entry(folder_fd, entry);
    // An entry whose status cannot be read is tried as a plain file, and if that fails too, the
    // removal's error is the one kept.
    if (!status || !status->is_folder()) {
      keep(remove_entry(folder_fd, entry.c_str(), 0));
      continue;
    }
    // One descriptor stays open for each level of folders, and so does one call on the stack.
    if (auto below = open_at(folder_fd, entry, open_read | open_folder | open_no_follow)) {
      empty_folder_into(below->get(), first_error);
    } else {
      keep(below.failure());
    }
    // Tried even when the folder could not be emptied. It then fails with ENOTEMPTY, but
    // first_error already holds the cause.
    keep(remove_entry(folder_fd, entry.c_str(), AT_REMOVEDIR));
  }
}

}  // namespace

// Goes on past failures, so everything that can be removed is gone even when an error is returned.
result<void> empty_folder(int folder_fd) {
  std::optional<host_error> first_error;
  empty_folder_into(folder_fd, first_error);
  if (first_error) return *first_error;
  return {};
}

// Finds the folder by what it is, not by its name, so one renamed within parent_fd is still
// removed and another put under its old name is left alone. It must already be empty, as after
// empty_folder.
result<void> remove_folder_from(int parent_fd, const std::string& name, const file_status& folder) {
  auto is_that_folder = [&](const std::string& entry) {
    auto status = status_of_entry(parent_fd, entry);
    return status && status->is_folder() && is_same_file(*status, folder);
  };
  // Its own name first, so that a folder not renamed costs no read of parent_fd.
  if (is_that_folder(name)) return remove_entry(parent_fd, name.c_str(), AT_REMOVEDIR);
  auto names = read_folder_names(parent_fd);
  if (!names) return names.failure();
  for (const std::string& entry : *names) {
    if (entry != "." && entry != ".." && is_that_folder(entry))
      return remove_entry(parent_fd, entry.c_str(), AT_REMOVEDIR);
  }
  return host_error{ENOENT, "unlinkat"};
}

result<bool> wait_for_input(int fd, int timeout_ms) {
  return wait_for_events(fd, POLLIN, timeout_ms);
}

result<std::optional<int>> wait_for_input_on_either(int first_fd, int second_fd, int timeout_ms) {
  std::array<pollfd, 2> waiting{{{first_fd, POLLIN, 0}, {second_fd, POLLIN, 0}}};
  const result<int> ready = poll_descriptors(waiting, timeout_ms);
  if (!ready) return ready.failure();
  if (*ready == 0) return std::optional<int>();
  // When both are ready the first wins. Any revents counts, POLLHUP and POLLERR too, so a closed
  // other end is reported as input and the caller's read finds out.
  return std::optional<int>(waiting[0].revents != 0 ? 0 : 1);
}

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

namespace {

// getpid(2) is a system call each time, and a run names every temporary
// with the id: it is read once, and again in the child of every fork.
std::atomic<int> own_process_id = 0;
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads it");

// Also runs in the child right after fork, where only async-signal-safe work is allowed: getpid
// and a lock-free store are.
void read_own_process_id() {
  own_process_id.store(static_cast<int>(::getpid()), std::memory_order_relaxed);
}

}  // namespace

int process_id() {
  // The first call reads the id and registers the fork handler, once even among threads; later
  // calls only load the number.
  static const bool kept_across_forks = [] {
    read_own_process_id();
    // Refused only for want of memory: then each call asks the host.
    return ::pthread_atfork(nullptr, nullptr, read_own_process_id) == 0;
  }();
  if (!kept_across_forks) return static_cast<int>(::getpid());
  return own_process_id.load(std::memory_order_relaxed);
}

long long realtime_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return to_ns(now);
}

// Counts from an arbitrary start and does not jump when the clock is set, so only differences mean
// anything; the deadline in poll_descriptors rests on that.
long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<calendar_time> local_time(long long seconds) {
  const time_t time = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&time, &local) == nullptr) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  return calendar_time{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min};
}

void sleep_ms(int milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second. A negative time
  // is refused with EINVAL, so the call returns at once.
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000L};
  // The time left, when a signal broke the sleep off, is slept again.
  static_cast<void>(retry_interrupted([&] { return ::nanosleep(&left, &left); }));
}

}  // namespace host::posix
