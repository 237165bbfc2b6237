#include "dos/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

#include "dos/dos_names.h"
#include "dos/file_services.h"

namespace dos {
namespace {

// ---------------------------------------------------------------------------
// Host calls, each wrapped once. They return -1 (or false) with error set.

// Owns one descriptor; the only class here, so that no path leaks one.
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
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close_file(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// openat2 with the drive folder as "/": absolute links count from it and
// ".." cannot climb above it. EAGAIN means the kernel saw a rename race.
int open_with_openat2(int root_fd, const std::string& path, int flags, unsigned mode, int& error) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 16; ++attempt) {
    long fd = syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR && errno != EAGAIN) break;
  }
  error = errno;
  return -1;
}

int open_at(int folder_fd, const std::string& name, int flags, unsigned mode, int& error) {
  int fd;
  do {
    fd = openat(folder_fd, name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = errno;
  return fd;
}

int duplicate_descriptor(int fd, int& error) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) error = errno;
  return copy;
}

bool stat_descriptor(int fd, struct stat& status, int& error) {
  if (fd < 0) {
    error = EBADF;
    return false;
  }
  if (fstat(fd, &status) == 0) return true;
  error = errno;
  return false;
}

// Status of one entry of a folder, a link itself rather than its target.
bool stat_entry(int folder_fd, const std::string& name, struct stat& status, int& error) {
  if (fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  error = errno;
  return false;
}

std::optional<std::string> read_link(int folder_fd, const std::string& name, int& error) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t length = readlinkat(folder_fd, name.c_str(), target.data(), target.size());
    if (length < 0) {
      error = errno;
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The names in a folder, "." and ".." included.
std::optional<std::vector<std::string>> read_folder_names(int folder_fd, int& error) {
  int fd = open_at(folder_fd, ".", O_RDONLY | O_DIRECTORY, 0, error);
  if (fd < 0) return std::nullopt;
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    error = errno;
    close_file(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(folder);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  int read_error = errno;
  closedir(folder);
  if (read_error != 0) {
    error = read_error;
    return std::nullopt;
  }
  return names;
}

std::optional<std::string> find_real_path(const std::string& path, int& error) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    error = errno;
    return std::nullopt;
  }
  std::string result(real);
  std::free(real);
  return result;
}

long long read_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

long long to_ns(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

// ---------------------------------------------------------------------------
// Confined opens.

bool component_walk_forced = false;
bool kernel_lacks_openat2 = false;

// Limit on links followed in one path, as the kernel's.
constexpr int max_links_followed = 40;

std::deque<std::string> split_host_path(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The same rule as openat2's RESOLVE_IN_ROOT, one component at a time: every
// step opens with O_NOFOLLOW, a link's target is spliced into the rest of the
// path (from the drive's root when absolute), and ".." stops at the root.
int open_by_component_walk(int root_fd, std::string_view path, int flags, unsigned mode,
                           int& error) {
  std::vector<owned_fd> folders;  // the folders walked into below the root
  auto current = [&] { return folders.empty() ? root_fd : folders.back().get(); };
  std::deque<std::string> pending = split_host_path(path);
  int links_followed = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (!folders.empty()) folders.pop_back();
      continue;
    }
    bool last = pending.empty();
    struct stat status {};
    if (!stat_entry(current(), name, status, error)) {
      if (last && error == ENOENT && (flags & O_CREAT) != 0) {
        return open_at(current(), name, flags | O_NOFOLLOW, mode, error);
      }
      return -1;
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links_followed > max_links_followed) {
        error = ELOOP;
        return -1;
      }
      auto target = read_link(current(), name, error);
      if (!target) return -1;
      if (target->empty()) {
        error = ENOENT;
        return -1;
      }
      if (target->front() == '/') folders.clear();
      std::deque<std::string> spliced = split_host_path(*target);
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      continue;
    }
    if (last) return open_at(current(), name, flags | O_NOFOLLOW, mode, error);
    if (!S_ISDIR(status.st_mode)) {
      error = ENOTDIR;
      return -1;
    }
    int next = open_at(current(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, error);
    if (next < 0) return -1;
    folders.emplace_back(next);
  }
  return open_at(current(), ".", flags, mode, error);
}

// A kernel without openat2 (or a sandbox that refuses it) gets the walk.
void probe_openat2(int root_fd) {
  int error = 0;
  int fd = open_with_openat2(root_fd, ".", O_PATH, 0, error);
  if (fd >= 0) close_file(fd);
  kernel_lacks_openat2 = fd < 0 && (error == ENOSYS || error == EPERM);
}

// ---------------------------------------------------------------------------
// Folder names, kept per folder until the folder changes.

struct folder_key {
  dev_t device;
  ino_t inode;
  bool operator==(const folder_key&) const = default;
};
struct folder_key_hash {
  std::size_t operator()(const folder_key& key) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(key.inode) * 31u +
                                           static_cast<unsigned long long>(key.device));
  }
};

struct folder_names {
  long long mtime_ns = 0;
  long long ctime_ns = 0;
  // A change in the same clock tick as the scan may leave the stamps as they
  // were; such a table is used once and read again next time.
  bool trusted = false;
  // Lookups an untrusted table may still serve while its stamps hold: one
  // after this layer's own hidden change, as a fresh read would serve.
  int spare_uses = 0;
  unsigned long long last_use = 0;                           // for dropping the least recently used
  std::vector<std::pair<std::string, std::string>> entries;  // host name, DOS name
  // Indexes into entries in DOS-name order: a few bytes an entry, where a
  // hash map took tens (\\BBS holds one entry per area).
  std::vector<std::uint32_t> by_dos_name;
};

// Folders whose names are kept: enough for the root, \\BBS and the folders a
// command works in, so that memory does not grow with the folders visited.
constexpr std::size_t cached_folders_kept = 32;

// Wider than any file system's timestamp tick.
constexpr long long timestamp_tick_ns = 20'000'000;

std::unordered_map<folder_key, folder_names, folder_key_hash>& name_cache() {
  static std::unordered_map<folder_key, folder_names, folder_key_hash> cache;
  return cache;
}

folder_key key_of(const struct stat& status) {
  return {status.st_dev, status.st_ino};
}

bool has_stamps_of(const folder_names& names, const struct stat& status) {
  return names.mtime_ns == to_ns(status.st_mtim) && names.ctime_ns == to_ns(status.st_ctim);
}

// Whether the table may serve one more lookup of a folder with this status.
bool take_if_current(folder_names& names, const struct stat& status) {
  if (!has_stamps_of(names, status)) return false;
  if (names.trusted) return true;
  if (names.spare_uses <= 0) return false;
  --names.spare_uses;
  return true;
}

unsigned long long folder_reads = 0;

// host_names are the visible names of a folder, in the order read.
folder_names build_folder_names(std::vector<std::string> host_names) {
  std::vector<std::string> dos_names = make_dos_names(host_names);
  folder_names names;
  names.entries.reserve(host_names.size());
  names.by_dos_name.reserve(host_names.size());
  for (std::size_t i = 0; i < host_names.size(); ++i) {
    names.by_dos_name.push_back(static_cast<std::uint32_t>(i));
    names.entries.emplace_back(std::move(host_names[i]), std::move(dos_names[i]));
  }
  std::sort(names.by_dos_name.begin(), names.by_dos_name.end(),
            [&](std::uint32_t a, std::uint32_t b) {
              return names.entries[a].second < names.entries[b].second;
            });
  return names;
}

// Whether a table holds exactly these visible names in this order; its DOS
// names then are what a new table would give them.
bool holds_host_names(const folder_names& names, const std::vector<std::string>& host_names) {
  return std::equal(host_names.begin(), host_names.end(), names.entries.begin(),
                    names.entries.end(),
                    [](const std::string& name, const auto& entry) { return name == entry.first; });
}

// A table that must not serve a lookup before the folder is read again; it
// is kept so that a read that finds the same names can take it back whole.
void make_stale(folder_names& names) {
  names.mtime_ns = LLONG_MIN;
  names.ctime_ns = LLONG_MIN;
  names.trusted = false;
  names.spare_uses = 0;
}

unsigned long long use_clock = 0;

// Makes room for one more table by dropping the one used longest ago.
void drop_least_recently_used() {
  auto& cache = name_cache();
  auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
    return a.second.last_use < b.second.last_use;
  });
  if (oldest != cache.end()) cache.erase(oldest);
}

// The names of the open folder folder_fd, read again only when it changed.
// The table stays valid until the next call (which may drop it).
const folder_names* get_folder_names(int folder_fd, int& error) {
  struct stat status {};
  if (!stat_descriptor(folder_fd, status, error)) return nullptr;
  auto& cache = name_cache();
  auto found = cache.find(key_of(status));
  if (found != cache.end() && take_if_current(found->second, status)) {
    found->second.last_use = ++use_clock;
    return &found->second;
  }
  long long scan_start = read_clock_ns();
  ++folder_reads;
  auto host_names = read_folder_names(folder_fd, error);
  if (!host_names) return nullptr;
  std::erase_if(*host_names, [](const std::string& name) { return is_hidden_host_name(name); });
  folder_names* names = nullptr;
  if (found != cache.end()) {
    names = &found->second;
    // A folder whose stamps moved but whose names did not (only hidden
    // names, or a file replaced under the same name) keeps its table.
    if (!holds_host_names(*names, *host_names)) *names = build_folder_names(std::move(*host_names));
  } else {
    if (cache.size() >= cached_folders_kept) drop_least_recently_used();
    names =
        &cache.emplace(key_of(status), build_folder_names(std::move(*host_names))).first->second;
  }
  names->mtime_ns = to_ns(status.st_mtim);
  names->ctime_ns = to_ns(status.st_ctim);
  names->trusted = std::max(names->mtime_ns, names->ctime_ns) < scan_start - timestamp_tick_ns;
  names->spare_uses = 0;
  names->last_use = ++use_clock;
  return names;
}

const std::pair<std::string, std::string>* find_by_dos_name(const folder_names& names,
                                                            std::string_view dos_name) {
  const std::string wanted = normalize_dos_name(dos_name);
  auto found = std::lower_bound(names.by_dos_name.begin(), names.by_dos_name.end(), wanted,
                                [&](std::uint32_t index, const std::string& name) {
                                  return names.entries[index].second < name;
                                });
  if (found == names.by_dos_name.end() || names.entries[*found].second != wanted) return nullptr;
  return &names.entries[*found];
}

// ---------------------------------------------------------------------------
// The mount and the current directory.

struct folder_step {
  std::string host_name;
  std::string dos_name;
};

struct mount_state {
  char letter = 'C';
  std::string real_folder;
  owned_fd root;
  unsigned int serial = 0;
  std::vector<folder_step> current;
  std::string current_dos_path = "\\";
  owned_fd current_fd;
};

mount_state& mount() {
  static mount_state state;
  return state;
}

std::string join_host_path(const std::vector<folder_step>& steps) {
  if (steps.empty()) return ".";
  std::string path;
  for (const folder_step& step : steps) {
    if (!path.empty()) path += '/';
    path += step.host_name;
  }
  return path;
}

std::string join_host_path(std::string_view folder_path, std::string_view name) {
  if (folder_path == ".") return std::string(name);
  return std::string(folder_path) + "/" + std::string(name);
}

std::string join_dos_path(const std::vector<folder_step>& steps) {
  std::string path;
  for (const folder_step& step : steps)
    path += "\\" + step.dos_name;
  return path.empty() ? "\\" : path;
}

unsigned int hash_text(std::string_view text) {
  unsigned int hash = 2166136261u;  // FNV-1a
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Takes a leading "C:" off; false when it names another drive.
bool strip_drive_letter(std::string_view& path) {
  if (path.size() < 2 || path[1] != ':') return true;
  if (upper_case(path[0]) != mount().letter) return false;
  path.remove_prefix(2);
  return true;
}

// A folder that a path names: its steps from the drive's root and an
// O_PATH|O_DIRECTORY descriptor of it, owned or borrowed from the mount (the
// drive's root or the current folder).
struct resolved_folder {
  std::vector<folder_step> steps;
  owned_fd owned;
  int fd = -1;

  void take(int opened) {
    owned.reset(opened);
    fd = opened;
  }
  void borrow(int mounted) {
    owned.reset();
    fd = mounted;
  }
  // A descriptor the caller owns.
  int release(int& error) {
    if (owned.get() >= 0) {
      fd = -1;
      return owned.release();
    }
    return duplicate_descriptor(fd, error);
  }
};

int open_folder(const std::vector<folder_step>& steps, int& error) {
  return open_in_drive(join_host_path(steps), O_PATH | O_DIRECTORY, 0, error);
}

// Steps from an open folder, reached confined, into its entry (the last of
// steps). A plain folder is opened beside it directly; a link, or anything
// that will not open so, is resolved again from the drive's root.
int open_subfolder(int parent_fd, const std::vector<folder_step>& steps, int& error) {
  int fd = open_in_folder(parent_fd, steps.back().host_name, O_PATH | O_DIRECTORY, 0, error);
  return fd >= 0 ? fd : open_folder(steps, error);
}

// A DOS path to the folder it names. ".." is taken logically, on the DOS
// path, before any host name is looked at, so it stops at the root.
std::optional<resolved_folder> resolve_folder(std::string_view dos_path, int& error) {
  std::string_view text = trim_trailing_blanks(dos_path);
  if (!strip_drive_letter(text)) {
    error = ENOENT;
    return std::nullopt;
  }
  resolved_folder folder;
  if (!text.empty() && text.front() == '\\') {
    text.remove_prefix(1);
    folder.borrow(drive_root_fd());
  } else {
    folder.steps = mount().current;
    folder.borrow(current_folder_fd());
  }
  bool reopen = false;  // the descriptor no longer matches the steps
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = std::min(text.find('\\', start), text.size());
    std::string component =
        from_listing_form(trim_trailing_blanks(text.substr(start, slash - start)));
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!folder.steps.empty()) folder.steps.pop_back();
      reopen = true;
      continue;
    }
    if (reopen) {
      folder.take(open_folder(folder.steps, error));
      if (folder.fd < 0) return std::nullopt;
      reopen = false;
    }
    const folder_names* names = get_folder_names(folder.fd, error);
    if (names == nullptr) return std::nullopt;
    const auto* entry = find_by_dos_name(*names, component);
    if (entry == nullptr) {
      error = ENOENT;
      return std::nullopt;
    }
    folder.steps.push_back({entry->first, entry->second});
    folder.take(open_subfolder(folder.fd, folder.steps, error));
    if (folder.fd < 0) return std::nullopt;
  }
  if (reopen) {
    folder.take(open_folder(folder.steps, error));
    if (folder.fd < 0) return std::nullopt;
  }
  if (folder.fd < 0) {
    error = EBADF;
    return std::nullopt;
  }
  return folder;
}

// False with error set, changing nothing, when the folder's descriptor
// cannot be kept.
bool make_current(resolved_folder folder, int& error) {
  mount_state& state = mount();
  if (folder.fd != state.current_fd.get()) {
    int fd = folder.release(error);
    if (fd < 0) return false;
    state.current_fd.reset(fd);
  }
  state.current = std::move(folder.steps);
  state.current_dos_path = join_dos_path(state.current);
  return true;
}

// The DOS path of a host folder below the drive's root, if every step of it
// has a DOS name.
std::optional<resolved_folder> resolve_host_folder(std::string_view relative_path) {
  resolved_folder folder;
  int error = 0;
  folder.borrow(drive_root_fd());
  for (const std::string& host_name : split_host_path(relative_path)) {
    const folder_names* names = get_folder_names(folder.fd, error);
    if (names == nullptr) return std::nullopt;
    auto entry = std::find_if(names->entries.begin(), names->entries.end(),
                              [&](const auto& e) { return e.first == host_name; });
    if (entry == names->entries.end()) return std::nullopt;
    folder.steps.push_back({entry->first, entry->second});
    folder.take(open_subfolder(folder.fd, folder.steps, error));
    if (folder.fd < 0) return std::nullopt;
  }
  return folder;
}

std::optional<std::string> host_path_below(const std::string& folder, const std::string& path) {
  if (path == folder) return std::string();
  if (folder == "/") return path.substr(1);
  if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
      path[folder.size()] == '/') {
    return path.substr(folder.size() + 1);
  }
  return std::nullopt;
}

// The entry's own status, or its target's when it is a link that resolves
// inside the drive.
std::optional<struct stat> stat_followed(int folder_fd, std::string_view folder_host_path,
                                         const std::string& host_name, bool& dangling) {
  struct stat status {};
  int error = 0;
  dangling = false;
  if (!stat_entry(folder_fd, host_name, status, error)) return std::nullopt;
  if (!S_ISLNK(status.st_mode)) return status;
  int fd = open_in_drive(join_host_path(folder_host_path, host_name), O_PATH, 0, error);
  struct stat target {};
  bool resolved = fd >= 0 && stat_descriptor(fd, target, error);
  if (fd >= 0) close_file(fd);
  if (resolved) return target;
  dangling = true;
  return status;
}

}  // namespace

drive_setting parse_drive_setting(const char* value) {
  drive_setting setting;
  if (value == nullptr || *value == '\0') return setting;
  std::string_view text(value);
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    setting.letter = upper_case(text[0]);
    text.remove_prefix(2);
  }
  if (!text.empty()) setting.host_folder = std::string(text);
  return setting;
}

std::string mount_drive(const drive_setting& setting, std::string_view host_working_dir) {
  int error = 0;
  std::string named = "QUENDAR_DRIVE: the drive folder \"" + setting.host_folder + "\" ";
  auto real_folder = find_real_path(setting.host_folder, error);
  if (!real_folder) {
    if (error == ENOENT) return named + "does not exist";
    return named + "cannot be used: " + std::strerror(error);
  }
  int root_fd = open_at(AT_FDCWD, *real_folder, O_PATH | O_DIRECTORY, 0, error);
  if (root_fd < 0) {
    if (error == ENOTDIR) return named + "is not a folder";
    return named + "cannot be opened: " + std::strerror(error);
  }
  mount_state& state = mount();
  name_cache().clear();
  state.letter = setting.letter;
  state.real_folder = *real_folder;
  state.root.reset(root_fd);
  state.serial = hash_text(*real_folder);
  probe_openat2(root_fd);

  std::optional<resolved_folder> start;
  if (!host_working_dir.empty()) {
    auto real_working = find_real_path(std::string(host_working_dir), error);
    auto below = real_working ? host_path_below(*real_folder, *real_working) : std::nullopt;
    if (below) start = resolve_host_folder(*below);
  }
  if (!start) {
    start.emplace();
    start->borrow(drive_root_fd());
  }
  if (!make_current(std::move(*start), error)) {
    return named + "cannot be opened: " + std::strerror(error);
  }
  return "";
}

char drive_letter() {
  return mount().letter;
}

const std::string& current_dos_path() {
  return mount().current_dos_path;
}

int current_folder_fd() {
  return mount().current_fd.get();
}

int drive_root_fd() {
  return mount().root.get();
}

bool change_directory(std::string_view dos_path) {
  int error = 0;
  auto folder = resolve_folder(dos_path, error);
  return folder && make_current(std::move(*folder), error);
}

std::optional<std::vector<dos_entry>> list_folder(std::string_view dos_path, int& error) {
  auto folder = resolve_folder(dos_path, error);
  if (!folder) return std::nullopt;
  const folder_names* names = get_folder_names(folder->fd, error);
  if (names == nullptr) return std::nullopt;
  std::string folder_host_path = join_host_path(folder->steps);
  std::vector<dos_entry> entries;
  entries.reserve(names->entries.size());
  for (const auto& [host_name, dos_name] : names->entries) {
    bool dangling = false;
    auto status = stat_followed(folder->fd, folder_host_path, host_name, dangling);
    if (!status) continue;  // gone since the folder was read
    dos_entry entry;
    entry.host_name = host_name;
    entry.dos_name = dos_name;
    entry.is_directory = !dangling && S_ISDIR(status->st_mode);
    // A link that leads nowhere inside the drive is shown as an empty file.
    entry.size = entry.is_directory || dangling ? 0 : static_cast<long long>(status->st_size);
    entry.mtime = static_cast<long long>(status->st_mtim.tv_sec);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> find_host_name(std::string_view dos_name) {
  int error = 0;
  const folder_names* names = get_folder_names(current_folder_fd(), error);
  if (names == nullptr) return std::nullopt;
  const auto* entry = find_by_dos_name(*names, dos_name);
  if (entry == nullptr) return std::nullopt;
  return entry->first;
}

unsigned long long free_bytes_on_drive() {
  struct statvfs status {};
  if (fstatvfs(drive_root_fd(), &status) != 0) return 0;
  return static_cast<unsigned long long>(status.f_bavail) * status.f_frsize;
}

unsigned int volume_serial() {
  return mount().serial;
}

void forget_current_folder_names() {
  forget_folder_names(current_folder_fd());
}

std::string host_working_directory() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(path.data(), path.size()) != nullptr) {
      path.resize(std::strlen(path.c_str()));
      return path;
    }
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
}

std::optional<dos_folder> find_dos_folder(std::string_view dos_path, int& error) {
  auto folder = resolve_folder(dos_path, error);
  if (!folder) return std::nullopt;
  struct stat status {};
  if (!stat_descriptor(folder->fd, status, error)) return std::nullopt;
  return dos_folder{join_dos_path(folder->steps), static_cast<long long>(status.st_mtim.tv_sec)};
}

std::optional<dos_file_location> locate_dos_file(std::string_view dos_path, int& error) {
  std::string_view text = trim_trailing_blanks(dos_path);
  std::size_t split = text.rfind('\\');
  if (split == std::string_view::npos && text.size() >= 2 && text[1] == ':') split = 1;
  std::string_view folder_part = split == std::string_view::npos ? "" : text.substr(0, split + 1);
  std::string name = normalize_dos_name(from_listing_form(text.substr(folder_part.size())));
  if (name.empty() || name == "." || name == "..") {
    error = ENOENT;
    return std::nullopt;
  }
  // DOS cuts a long name to 8.3 before it looks ("LONGFILENAME.TXT" is LONGFILE.TXT).
  if (auto cut = make_creatable_name(name)) name = std::move(*cut);
  auto folder = resolve_folder(folder_part, error);
  if (!folder) return std::nullopt;
  const folder_names* names = get_folder_names(folder->fd, error);
  if (names == nullptr) return std::nullopt;
  dos_file_location location;
  location.folder_host_path = join_host_path(folder->steps);
  location.dos_name = name;
  if (const auto* entry = find_by_dos_name(*names, name)) {
    location.host_name = entry->first;
    bool dangling = false;
    auto status = stat_followed(folder->fd, location.folder_host_path, entry->first, dangling);
    location.is_folder = status && !dangling && S_ISDIR(status->st_mode);
  }
  location.folder_fd = folder->release(error);
  if (location.folder_fd < 0) return std::nullopt;
  return location;
}

int open_dos_file(std::string_view dos_path, int flags, int& error) {
  auto location = locate_dos_file(dos_path, error);
  if (!location) return -1;
  close_file(location->folder_fd);
  if (!location->host_name || location->is_folder) {
    error = ENOENT;
    return -1;
  }
  int fd = open_in_drive(join_host_path(location->folder_host_path, *location->host_name), flags, 0,
                         error);
  if (fd < 0) return -1;
  // It may have been replaced by a folder since it was looked up.
  struct stat status {};
  if (stat_descriptor(fd, status, error) && !S_ISDIR(status.st_mode)) return fd;
  if (S_ISDIR(status.st_mode)) error = ENOENT;
  close_file(fd);
  return -1;
}

int open_in_drive(std::string_view host_path, int flags, unsigned mode, int& error) {
  if (!component_walk_forced && !kernel_lacks_openat2) {
    int fd = open_with_openat2(drive_root_fd(), std::string(host_path), flags, mode, error);
    if (fd >= 0 || error != ENOSYS) return fd;
    kernel_lacks_openat2 = true;
  }
  return open_by_component_walk(drive_root_fd(), host_path, flags, mode, error);
}

int open_in_folder(int folder_fd, const std::string& name, int flags, unsigned mode, int& error) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    error = EINVAL;
    return -1;
  }
  return open_at(folder_fd, name, flags | O_NOFOLLOW, mode, error);
}

void forget_folder_names(int folder_fd) {
  struct stat status {};
  int error = 0;
  if (!stat_descriptor(folder_fd, status, error)) return;
  auto& cache = name_cache();
  auto found = cache.find(key_of(status));
  if (found != cache.end()) make_stale(found->second);
}

std::optional<folder_stamps> read_folder_stamps(int folder_fd) {
  struct stat status {};
  int error = 0;
  if (!stat_descriptor(folder_fd, status, error)) return std::nullopt;
  return folder_stamps{static_cast<unsigned long long>(status.st_dev),
                       static_cast<unsigned long long>(status.st_ino), to_ns(status.st_mtim),
                       to_ns(status.st_ctim)};
}

void keep_names_after_hidden_change(int folder_fd, const std::optional<folder_stamps>& before) {
  struct stat status {};
  int error = 0;
  if (!stat_descriptor(folder_fd, status, error)) return;
  auto& cache = name_cache();
  auto found = cache.find(key_of(status));
  if (found == cache.end()) return;
  folder_names& names = found->second;
  // Only a table that was current just before the change may follow it:
  // anything else another writer may have changed meanwhile.
  bool was_current = before && before->device == static_cast<unsigned long long>(status.st_dev) &&
                     before->inode == static_cast<unsigned long long>(status.st_ino) &&
                     (names.trusted || names.spare_uses > 0) &&
                     names.mtime_ns == before->mtime_ns && names.ctime_ns == before->ctime_ns;
  if (!was_current) {
    make_stale(names);
    return;
  }
  // The new stamps are as fresh as a read made now, which is trusted for
  // its one use only: a change by another writer in the same tick would not
  // show in them.
  names.mtime_ns = to_ns(status.st_mtim);
  names.ctime_ns = to_ns(status.st_ctim);
  names.trusted = false;
  names.spare_uses = 1;
}

unsigned long long count_folder_reads() {
  return folder_reads;
}

std::size_t count_cached_folders() {
  return name_cache().size();
}

void force_component_walk(bool on) {
  component_walk_forced = on;
}

}  // namespace dos
