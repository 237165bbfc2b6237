#include "dos/drive.h"

#include <algorithm>
#include <utility>

#include "dos/dos_names.h"
#include "dos/folder_name_cache.h"
#include "dos/folder_read_ahead.h"
#include "dos/text.h"
#include "host/confined_open.h"
#include "host/host_path.h"
#include "host/identity.h"
#include "host/number_text.h"
#include "host/shown_text.h"
#include "host/spawn.h"

namespace dos {
namespace {

struct folder_step {
  std::string host_name;
  std::string dos_name;
  bool operator==(const folder_step&) const = default;
};

struct mount_state {
  char letter = 'C';
  std::string real_folder;
  host::posix::owned_fd root;
  host::posix::file_status root_status;
  unsigned int serial = 0;
  std::vector<folder_step> current;
  std::string current_dos_path = "\\";
  host::posix::owned_fd current_fd;
  // Its status (the names are kept under its identity, which a descriptor
  // keeps): taken anew by every look at its time (current_folder_time), a
  // listing's first step, so that a CD takes none.
  std::optional<host::posix::file_status> current_status;
  bool current_readable = false;  // not O_PATH: its names read without a second open
  // The folder the last walk passed just before its end (\BBS, for
  // "CD \BBS\AREA"), kept open for the next walk through it, which takes
  // it only while its parent's entry of that name is still this very
  // folder: one look instead of an open, a look and a close.
  std::vector<folder_step> passed_steps;
  host::posix::owned_fd passed_fd;
  host::posix::file_status passed_status;
};

mount_state& mount() {
  static mount_state state;
  return state;
}

int drive_root_fd() {
  return mount().root.get();
}

// The drive's root for confined opens: links are followed inside it only.
host::confined_root confined_drive() {
  return {drive_root_fd(), mount().real_folder};
}

constexpr host::posix::open_flags folder_handle = host::posix::open_path | host::posix::open_folder;
// The folder a walk ends in is opened to read: a listing there, the usual
// next step, then reads its names through the same descriptor.
constexpr host::posix::open_flags readable_folder =
    host::posix::open_read | host::posix::open_folder;

std::string join_host_path(const std::vector<folder_step>& steps) {
  if (steps.empty()) return ".";
  std::string path;
  for (const folder_step& step : steps)
    path = host::join_host_path(path, step.host_name);
  return path;
}

std::string join_dos_path(const std::vector<folder_step>& steps) {
  std::string path;
  for (const folder_step& step : steps)
    path += "\\" + step.dos_name;
  return path.empty() ? "\\" : path;
}

// A folder that a path names: its steps from the drive's root and a
// descriptor of it (O_PATH unless readable), owned or borrowed from the
// mount (the drive's root or the current folder) with the status the mount
// keeps.
struct resolved_folder {
  std::vector<folder_step> steps;
  host::posix::owned_fd owned;
  int fd = -1;
  std::optional<host::posix::file_status> status;
  bool readable = false;

  void take(host::posix::owned_fd opened, bool opened_readable = false) {
    fd = opened.get();
    owned = std::move(opened);
    status.reset();
    readable = opened_readable;
  }
  void borrow(int mounted, const std::optional<host::posix::file_status>& mounted_status,
              bool mounted_readable) {
    owned.reset();
    fd = mounted;
    status = mounted_status;
    readable = mounted_readable;
  }
  held_folder held() const { return {fd, status ? &*status : nullptr, readable}; }
  // A descriptor the caller owns.
  host::result<host::posix::owned_fd> release() {
    if (owned.is_open()) {
      fd = -1;
      return std::move(owned);
    }
    return host::posix::duplicate(fd);
  }
};

host::result<host::posix::owned_fd> open_folder(const std::vector<folder_step>& steps,
                                                host::posix::open_flags flags = folder_handle) {
  return host::open_confined(confined_drive(), join_host_path(steps), flags);
}

// Steps from an open folder, reached confined, into its entry (the last of
// steps). A plain folder is opened beside it directly; a link, or anything
// that will not open so, is resolved again from the drive's root.
host::result<host::posix::owned_fd> open_subfolder(int parent_fd,
                                                   const std::vector<folder_step>& steps,
                                                   host::posix::open_flags flags = folder_handle) {
  auto beside = host::open_entry(parent_fd, steps.back().host_name, flags);
  return beside ? std::move(beside) : open_folder(steps, flags);
}

// The folder a walk ends in, into resolved: readable where the host lets
// the process read it, else as a handle (a folder it may enter but not read).
host::result<void> open_walk_end(resolved_folder& resolved) {
  auto opened = open_subfolder(resolved.fd, resolved.steps, readable_folder);
  const bool readable = opened.ok();
  if (!opened && opened.error() == EACCES) opened = open_subfolder(resolved.fd, resolved.steps);
  if (!opened) return opened.failure();
  resolved.take(std::move(*opened), readable);
  return {};
}

void forget_passed_folder() {
  mount_state& state = mount();
  state.passed_steps.clear();
  state.passed_fd.reset();
}

// The folder kept from the last walk, when steps name it and its parent
// (parent_fd) still holds it under that name: not moved, renamed or
// replaced since (a link there is not taken: the walk opens it anew).
bool take_passed_folder(resolved_folder& folder, int parent_fd) {
  const mount_state& state = mount();
  if (!state.passed_fd.is_open() || folder.steps != state.passed_steps) return false;
  auto now = host::posix::status_of_entry(parent_fd, folder.steps.back().host_name);
  if (!now || !now->is_folder() || now->device != state.passed_status.device ||
      now->inode != state.passed_status.inode) {
    return false;
  }
  folder.borrow(state.passed_fd.get(), state.passed_status, false);
  return true;
}

// Keeps the folder a walk has reached just before its last step for the
// next walk; one it took from there is kept already.
void keep_passed_folder(resolved_folder& folder) {
  if (!folder.owned.is_open() || !folder.status) return;
  mount_state& state = mount();
  state.passed_steps = folder.steps;
  state.passed_status = *folder.status;
  state.passed_fd = std::move(folder.owned);
}

// How far a walk down a DOS path came: the folder reached and, when a
// component could not be walked, the host's reason and the rest of the path
// from that component on (or after it, when it was found but would not open:
// it is then the last of the steps).
struct folder_walk {
  resolved_folder folder;
  int error = 0;
  std::string_view rest;
};

// Walks a DOS path down to the folder it names. ".." is taken logically, on
// the DOS path, before any host name is looked at, so it stops at the root.
folder_walk walk_folder(std::string_view dos_path) {
  const dos_path_parts parts = split_dos_path(dos_path);
  std::string_view text = parts.path;
  folder_walk walk;
  resolved_folder& folder = walk.folder;
  if (!text.empty() && text.front() == '\\') {
    text.remove_prefix(1);
    folder.borrow(drive_root_fd(), mount().root_status, false);
  } else {
    folder.steps = mount().current;
    folder.borrow(current_folder_fd(), mount().current_status, mount().current_readable);
  }
  const auto stop = [&](int error, std::size_t from) {
    walk.error = error;
    walk.rest = text.substr(std::min(from, text.size()));
    return std::move(walk);
  };
  if (parts.other_drive) return stop(ENOENT, 0);
  bool reopen = false;  // the descriptor no longer matches the steps
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t component_start = start;
    const std::size_t slash = std::min(text.find('\\', start), text.size());
    const std::string component =
        from_listing_form(trim_trailing_blanks(text.substr(start, slash - start)));
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!folder.steps.empty()) folder.steps.pop_back();
      reopen = true;
      continue;
    }
    if (reopen) {
      auto opened = open_folder(folder.steps);
      if (!opened) return stop(opened.error(), component_start);
      folder.take(std::move(*opened));
      reopen = false;
    }
    auto names = get_folder_names(folder.held());
    if (!names) return stop(names.error(), component_start);
    const name_entry* entry = find_by_dos_name(**names, component);
    if (entry == nullptr) return stop(ENOENT, component_start);
    if (start > text.size()) {
      keep_passed_folder(folder);
      folder.steps.push_back({entry->host_name, entry->dos_name});
      if (auto opened = open_walk_end(folder); !opened) return stop(opened.error(), start);
      continue;
    }
    const int parent_fd = folder.fd;
    folder.steps.push_back({entry->host_name, entry->dos_name});
    if (take_passed_folder(folder, parent_fd)) continue;
    auto opened = open_subfolder(parent_fd, folder.steps);
    if (!opened) return stop(opened.error(), start);
    folder.take(std::move(*opened));
    // Known now, so that the names need no second look and the folder can be kept.
    auto status = host::posix::status_of(folder.fd);
    if (!status) return stop(status.error(), start);
    folder.status = *status;
  }
  if (reopen) {
    auto opened = open_folder(folder.steps);
    if (!opened) return stop(opened.error(), text.size());
    folder.take(std::move(*opened));
  }
  if (folder.fd < 0) return stop(EBADF, text.size());
  return walk;
}

host::result<resolved_folder> resolve_folder(std::string_view dos_path) {
  folder_walk walk = walk_folder(dos_path);
  if (walk.error != 0) return host::host_error{walk.error};
  return std::move(walk.folder);
}

// The host path of a walk's end for messages: the drive folder's real path,
// the host names of the folders walked, then what is left of the path as DOS
// names ("." skipped, ".." taking back the name before it).
std::string describe_walk(const folder_walk& walk) {
  std::vector<std::string> names;
  names.reserve(walk.folder.steps.size());
  for (const folder_step& step : walk.folder.steps)
    names.push_back(step.host_name);
  std::size_t start = 0;
  while (start < walk.rest.size()) {
    const std::size_t slash = std::min(walk.rest.find('\\', start), walk.rest.size());
    const std::string component = normalize_dos_name(
        from_listing_form(trim_trailing_blanks(walk.rest.substr(start, slash - start))));
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(component);
  }
  std::string path = mount().real_folder;
  for (const std::string& name : names)
    path = host::join_host_path(path, name);
  return path;
}

// The steps of the folder whose subfolders are read ahead.
std::vector<folder_step>& read_ahead_folder() {
  static std::vector<folder_step> folder;
  return folder;
}

// Tells the read-ahead which of its folders the run is in, if any.
void note_entered_for_read_ahead(const std::vector<folder_step>& current) {
  if (!is_reading_ahead()) return;
  const std::vector<folder_step>& parent = read_ahead_folder();
  const bool in_one = current.size() == parent.size() + 1 &&
                      std::equal(parent.begin(), parent.end(), current.begin());
  note_folder_entered(in_one ? std::optional<std::string_view>(current.back().dos_name)
                             : std::nullopt);
}

// Changes nothing when the folder's descriptor cannot be kept.
host::result<void> make_current(resolved_folder folder) {
  mount_state& state = mount();
  if (folder.fd != state.current_fd.get()) {
    std::optional<host::posix::file_status> status = folder.status;
    const bool readable = folder.readable;
    auto kept = folder.release();
    if (!kept) return kept.failure();
    state.current_fd = std::move(*kept);
    state.current_status = status;
    state.current_readable = readable;
  }
  state.current = std::move(folder.steps);
  state.current_dos_path = join_dos_path(state.current);
  note_entered_for_read_ahead(state.current);
  return {};
}

// The folder of a host path below the drive's root, if every step of it
// has a DOS name.
std::optional<resolved_folder> resolve_host_folder(std::string_view relative_path) {
  resolved_folder folder;
  folder.borrow(drive_root_fd(), mount().root_status, false);
  for (const std::string& host_name : host::split_host_path(relative_path)) {
    auto names = get_folder_names(folder.held());
    if (!names) return std::nullopt;
    const name_entry* entry = find_by_host_name(**names, host_name);
    if (entry == nullptr) return std::nullopt;
    folder.steps.push_back({entry->host_name, entry->dos_name});
    auto opened = open_subfolder(folder.fd, folder.steps);
    if (!opened) return std::nullopt;
    folder.take(std::move(*opened));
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

host::result<entry_status> stat_followed(int folder_fd, std::string_view folder_host_path,
                                         const std::string& host_name) {
  auto status = host::posix::status_of_entry(folder_fd, host_name);
  if (!status) return status.failure();
  if (!status->is_link()) return entry_status{*status, false, std::nullopt, 0, false};
  host::confined_opening target = host::open_confined_judged(
      confined_drive(), host::join_host_path(folder_host_path, host_name), host::posix::open_path);
  if (target.opened) {
    auto target_status = host::posix::status_of(target.opened->get());
    if (target_status) return entry_status{*target_status, false, std::nullopt, 0, true};
    return entry_status{*status, true, std::nullopt, target_status.error(), true};
  }
  return entry_status{*status, true, std::move(target.refusal), target.opened.error(), true};
}

// One folder below base (host names below the drive's root) read for the
// read-ahead, on one of its threads: names, DOS names and every listed
// entry's status, as list_folder would read them there and then.
host::result<read_folder> read_folder_ahead(const std::string& base, const upcoming_folder& next,
                                            const std::atomic<bool>& stop) {
  const std::string folder_host_path = host::join_host_path(base, next.host_name);
  const long long began_ns = host::posix::realtime_ns();
  auto opened = host::open_confined(confined_drive(), folder_host_path, readable_folder);
  if (!opened) return opened.failure();
  auto folder = host::posix::status_of(opened->get());
  if (!folder) return folder.failure();
  auto names = read_names_of_open_folder(opened->get(), &stop);
  if (!names) return names.failure();
  names->statuses.reserve(names->entries.size());
  for (const name_entry& entry : names->entries) {
    if (stop) return host::host_error{ECANCELED};
    if (!entry.listed) {
      names->statuses.emplace_back();
      continue;
    }
    if (auto status = stat_followed(opened->get(), folder_host_path, entry.host_name)) {
      names->statuses.emplace_back(std::move(*status));
    } else {
      names->statuses.emplace_back();
    }
  }
  return read_folder{began_ns, host::posix::stamp_resolution_ns(opened->get()), *folder,
                     std::move(*names)};
}

// The status of entry `index` of a folder's names: as read ahead with them
// (read_ahead, folder_names::statuses; none there is an entry gone), else
// asked of the host now.
host::result<entry_status> find_entry_status(
    const std::vector<std::optional<entry_status>>& read_ahead, std::size_t index, int folder_fd,
    std::string_view folder_host_path, const std::string& host_name) {
  if (index >= read_ahead.size()) return stat_followed(folder_fd, folder_host_path, host_name);
  const std::optional<entry_status>& read = read_ahead[index];
  if (!read.has_value()) return host::host_error{ENOENT};
  return *read;
}

// The host path a message names for the entry name of the folder at
// folder_host_path (host names below the drive's root, "." the root).
std::string describe_entry_host_path(std::string_view folder_host_path, std::string_view name) {
  std::string path = mount().real_folder;
  if (folder_host_path != ".") path = host::join_host_path(path, folder_host_path);
  return host::join_host_path(path, name);
}

// Why an unfollowed entry's link is not followed; see host::describe_link_refusal.
std::string describe_unfollowed(const entry_status& status) {
  if (status.refusal) {
    return host::describe_link_refusal(*status.refusal, mount().real_folder);
  }
  if (status.error == ENOENT || status.error == ENOTDIR) return "link leads nowhere";
  return "link cannot be followed: " +
         host::show_host_text(host::posix::describe_error(status.error));
}

// A located file's folder as the drive held it when it looked.
held_folder held_location_folder(const dos_file_location& at) {
  return {at.folder.get(), at.folder_status ? &*at.folder_status : nullptr, false};
}

// Runs change, which creates or removes only the hidden name hidden_name in
// at's folder. Our own temporaries are in no folder's names, so those stay;
// any other hidden name counts for the others' aliases.
template <typename Change>
auto change_hidden_name(const dos_file_location& at, const std::string& hidden_name, Change change)
    -> decltype(change()) {
  if (!is_hidden_host_name(hidden_name)) return host::host_error{EINVAL};
  auto changed = change();
  if (!is_own_temporary_name(hidden_name)) forget_folder_names(held_location_folder(at));
  return changed;
}

// A DOS path looked up as DOS looks up its last component: the folder it
// resolves to, that folder's names, the name sought (normalized and cut to
// 8.3) and the entry it finds, if any. ENOENT when the name is empty, "."
// or "..".
struct dos_path_lookup {
  resolved_folder folder;
  const folder_names* names = nullptr;
  std::string name;
  const name_entry* entry = nullptr;
};

host::result<dos_path_lookup> look_up_dos_path(std::string_view dos_path) {
  const std::string_view text = trim_trailing_blanks(dos_path);
  std::size_t split = text.rfind('\\');
  if (split == std::string_view::npos && text.size() >= 2 && text[1] == ':') split = 1;
  const std::string_view folder_part =
      split == std::string_view::npos ? "" : text.substr(0, split + 1);
  std::string name = normalize_dos_name(from_listing_form(text.substr(folder_part.size())));
  if (name.empty() || name == "." || name == "..") return host::host_error{ENOENT};
  // DOS cuts a long name to 8.3 before it looks ("LONGFILENAME.TXT" is LONGFILE.TXT).
  if (auto cut = make_creatable_name(name)) name = std::move(*cut);
  auto folder = resolve_folder(folder_part);
  if (!folder) return folder.failure();
  auto names = get_folder_names(folder->held());
  if (!names) return names.failure();
  const name_entry* entry = find_by_dos_name(**names, name);
  return dos_path_lookup{std::move(*folder), *names, std::move(name), entry};
}

}  // namespace

std::optional<host::refusal> mount_drive(const drive_setting& setting,
                                         std::string_view host_working_dir,
                                         std::string_view setting_name) {
  const std::string shown = std::string(setting_name) + ": the drive folder \"" +
                            host::show_host_text(setting.host_folder) + "\" ";
  auto named = [&shown](std::string_view what) { return host::refusal{shown + std::string(what)}; };
  // The message names the folder already: of the host's failure, the reason.
  auto failed = [&named](std::string_view what, const host::host_error& error) {
    return named(std::string(what) + ": " + host::posix::describe_error(error.number));
  };
  auto real_folder = host::posix::real_path(setting.host_folder);
  if (!real_folder) {
    if (real_folder.error() == ENOENT) return named("does not exist");
    return failed("cannot be used", real_folder.failure());
  }
  auto root = host::posix::open_at(host::posix::at_working_directory, *real_folder, folder_handle);
  if (!root) {
    if (root.error() == ENOTDIR) return named("is not a folder");
    return failed("cannot be opened", root.failure());
  }
  auto root_status = host::posix::status_of(root->get());
  if (!root_status) return failed("cannot be opened", root_status.failure());
  mount_state& state = mount();
  stop_reading_ahead();
  forget_passed_folder();
  forget_all_folder_names();
  state.letter = setting.letter;
  state.real_folder = *real_folder;
  state.root = std::move(*root);
  state.root_status = *root_status;
  state.serial = hash_text(*real_folder);

  std::optional<resolved_folder> start;
  if (!host_working_dir.empty()) {
    auto real_working = host::posix::real_path(std::string(host_working_dir));
    auto below = real_working ? host_path_below(*real_folder, *real_working) : std::nullopt;
    if (below) start = resolve_host_folder(*below);
  }
  if (!start) {
    start.emplace();
    start->borrow(drive_root_fd(), state.root_status, false);
  }
  if (auto made = make_current(std::move(*start)); !made)
    return failed("cannot be opened", made.failure());
  return std::nullopt;
}

char drive_letter() {
  return mount().letter;
}

const std::string& current_dos_path() {
  return mount().current_dos_path;
}

std::string format_current_directory() {
  return std::string(1, drive_letter()) + ":" + current_dos_path();
}

int current_folder_fd() {
  return mount().current_fd.get();
}

std::string current_host_folder() {
  const mount_state& state = mount();
  if (state.current.empty()) return state.real_folder;
  return host::join_host_path(state.real_folder, join_host_path(state.current));
}

const std::string& drive_host_folder() {
  return mount().real_folder;
}

std::vector<named_folder> current_folder_names() {
  std::vector<named_folder> names;
  for (const folder_step& step : mount().current)
    names.push_back({step.host_name, step.dos_name});
  return names;
}

dos_path_parts split_dos_path(std::string_view text) {
  const std::string_view typed = trim_blanks(text);
  if (typed.size() < 2 || typed[1] != ':') return {false, typed};
  return {upper_case(typed[0]) != drive_letter(), typed.substr(2)};
}

host::result<void> change_directory(std::string_view dos_path) {
  auto folder = resolve_folder(dos_path);
  if (!folder) return folder.failure();
  return make_current(std::move(*folder));
}

host::result<void> read_current_folder_names() {
  auto folder = resolve_folder("");
  if (!folder) return {};
  auto names = get_folder_names(folder->held());
  if (!names) return names.failure();
  return {};
}

host::result<std::vector<dos_entry>> list_folder(std::string_view dos_path,
                                                 std::string_view being_created) {
  auto folder = resolve_folder(dos_path);
  if (!folder) return folder.failure();
  auto names = get_folder_names(folder->held());
  if (!names) return names.failure();
  const std::string folder_host_path = join_host_path(folder->steps);
  const auto& held = (*names)->entries;
  if (std::any_of(held.begin(), held.end(),
                  [&](const name_entry& entry) { return entry.dos_name == being_created; })) {
    being_created = {};
  }
  // Read ahead with the names: good for this one listing, which comes just
  // after they were taken.
  const std::vector<std::optional<entry_status>> read_ahead = std::move((*names)->statuses);
  (*names)->statuses.clear();
  std::vector<dos_entry> entries;
  // Room for what the listing adds: the dot entries and the file being made,
  // so that a folder of many entries is not copied to grow.
  entries.reserve(held.size() + 3);
  for (const name_entry& name : held) {
    const name_entry* shown = find_shown_entry(**names, name, being_created);
    if (shown == nullptr) continue;
    auto status = find_entry_status(read_ahead, static_cast<std::size_t>(shown - held.data()),
                                    folder->fd, folder_host_path, shown->host_name);
    // Gone since the folder was read, or a link not followed: DOSBox too
    // leaves out a link that leads nowhere.
    if (!status || status->unfollowed) continue;
    dos_entry entry;
    entry.host_name = shown->host_name;
    entry.dos_name = name.dos_name;
    entry.is_directory = status->is_folder();
    entry.size = entry.is_directory ? 0 : status->status.size;
    entry.mtime = status->status.mtime_seconds();
    entries.push_back(std::move(entry));
  }
  return entries;
}

host::result<std::vector<unfollowed_link>> find_unfollowed_links(std::string_view dos_path) {
  auto folder = resolve_folder(dos_path);
  if (!folder) return folder.failure();
  auto names = get_folder_names(folder->held());
  if (!names) return names.failure();
  const std::string folder_host_path = join_host_path(folder->steps);
  std::vector<unfollowed_link> links;
  for (const name_entry& name : (*names)->entries) {
    if (!name.listed) continue;
    auto status = stat_followed(folder->fd, folder_host_path, name.host_name);
    if (!status || !status->unfollowed) continue;
    using enum host::link_refusal_reason;
    const std::optional<host::link_refusal>& refusal = status->refusal;
    unfollowed_link link;
    link.host_name = name.host_name;
    link.dos_name = name.dos_name;
    link.host_path = describe_entry_host_path(folder_host_path, name.host_name);
    link.reason = describe_unfollowed(*status);
    link.leads_nowhere = !refusal || refusal->reason == leads_nowhere;
    link.may_be_folder =
        !link.leads_nowhere && (refusal->reason != owner_mismatch || refusal->target_is_folder);
    links.push_back(std::move(link));
  }
  return links;
}

std::optional<long long> current_folder_time() {
  auto status = host::posix::status_of(current_folder_fd());
  if (!status) return std::nullopt;
  mount().current_status = *status;
  return status->mtime_seconds();
}

void forget_drive_folder_names() {
  stop_reading_ahead();
  forget_passed_folder();
  forget_all_folder_names();
}

void read_subfolders_ahead(std::string_view dos_path, unsigned threads) {
  stop_reading_ahead();
  if (threads < 1) return;
  auto folder = resolve_folder(dos_path);
  if (!folder) return;
  auto names = get_folder_names(folder->held());
  if (!names) return;
  std::vector<upcoming_folder> order;
  order.reserve((*names)->entries.size());
  for (const name_entry& entry : (*names)->entries) {
    if (entry.listed) order.push_back({entry.host_name, entry.dos_name});
  }
  // The listing's order, in which the run takes its folders.
  std::sort(order.begin(), order.end(), [](const upcoming_folder& a, const upcoming_folder& b) {
    return compare_dos_bytes(a.dos_name, b.dos_name) < 0;
  });
  read_ahead_folder() = folder->steps;
  // A thread for every four entries at most: on a board of an area or two
  // nothing is there to read ahead, and starting threads would cost the run.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, order.size() / 4));
  const std::size_t window = std::min<std::size_t>(4 * std::size_t{threads}, 64);
  start_read_ahead(std::move(order), threads, window,
                   [base = join_host_path(folder->steps)](const upcoming_folder& next,
                                                          const std::atomic<bool>& stop) {
                     return read_folder_ahead(base, next, stop);
                   });
}

thread_choice choose_pass_threads(std::string_view typed, unsigned processors) {
  const unsigned automatic = std::clamp(processors, 1u, automatic_thread_cap);
  if (typed.empty()) return {automatic, std::nullopt};
  unsigned count = 0;
  if (host::read_number(typed, count) && count >= 1 && count <= most_threads)
    return {count, std::nullopt};
  return {automatic,
          host::refusal{"QUENDAR_THREADS=" + host::show_host_text(typed) +
                        " is not a number of threads from 1 to " + std::to_string(most_threads) +
                        ": " + std::to_string(automatic) + " used"}};
}

namespace {
unsigned read_ahead_threads = 1;
}  // namespace

std::optional<host::refusal> set_read_ahead_threads(std::string_view typed) {
  thread_choice chosen = choose_pass_threads(typed, host::posix::count_usable_processors());
  read_ahead_threads = chosen.count;
  return std::move(chosen.problem);
}

void read_ahead_beside_file(std::string_view dos_name) {
  const std::string_view path = split_dos_path(dos_name).path;
  const std::size_t last = path.rfind('\\');
  const std::string folder = last == std::string_view::npos ? current_dos_path()
                             : last == 0                    ? std::string("\\")
                                                            : std::string(path.substr(0, last));
  read_subfolders_ahead(folder, read_ahead_threads - std::min(read_ahead_threads, 1u));
}

void stop_reading_ahead() {
  stop_read_ahead();
  read_ahead_folder().clear();
}

unsigned long long free_bytes_on_drive() {
  auto free = host::posix::free_bytes(drive_root_fd());
  return free ? *free : 0;
}

unsigned int volume_serial() {
  return mount().serial;
}

host::result<dos_file_location> locate_dos_file(std::string_view dos_path) {
  auto lookup = look_up_dos_path(dos_path);
  if (!lookup) return lookup.failure();
  resolved_folder& folder = lookup->folder;
  const folder_names& names = *lookup->names;
  dos_file_location location;
  location.folder_host_path = join_host_path(folder.steps);
  location.folder_status = folder.status;
  location.dos_name = lookup->name;
  location.holds_own_temporaries = !names.own_temporaries.empty();
  if (const name_entry* entry = lookup->entry) {
    location.host_name = entry->host_name;
    auto status =
        find_entry_status(names.statuses, static_cast<std::size_t>(entry - names.entries.data()),
                          folder.fd, location.folder_host_path, entry->host_name);
    location.is_folder = status && status->is_folder();
    location.is_special =
        status && !status->unfollowed && !status->is_folder() && !status->status.is_regular();
    if (status && status->unfollowed) {
      location.unfollowed_link = describe_unfollowed(*status);
    }
    if (status && !status->is_link) location.entry_status = status->status;
  }
  auto folder_fd = folder.release();
  if (!folder_fd) return folder_fd.failure();
  location.folder = std::move(*folder_fd);
  return location;
}

host::result<host::posix::file_status> find_dos_file_status(std::string_view dos_path) {
  auto lookup = look_up_dos_path(dos_path);
  if (!lookup) return lookup.failure();
  if (lookup->entry == nullptr) return host::host_error{ENOENT};
  // Asked of the host now, never as read ahead: the caller asks what it is now.
  const resolved_folder& folder = lookup->folder;
  auto status = stat_followed(folder.fd, join_host_path(folder.steps), lookup->entry->host_name);
  if (!status) return status.failure();
  if (status->unfollowed) return host::host_error{ENOENT};
  return status->status;
}

std::string describe_host_path(const dos_file_location& location) {
  return describe_entry_host_path(location.folder_host_path,
                                  location.host_name.value_or(location.dos_name));
}

std::string describe_host_path(std::string_view dos_path) {
  if (auto location = locate_dos_file(dos_path)) return describe_host_path(*location);
  return describe_walk(walk_folder(dos_path));
}

host::result<host::posix::owned_fd> open_dos_file(std::string_view dos_path,
                                                  host::posix::open_flags flags) {
  auto location = locate_dos_file(dos_path);
  if (!location) return location.failure();
  if (!location->host_name || location->is_folder) return host::host_error{ENOENT};
  auto opened = host::open_confined(
      confined_drive(), host::join_host_path(location->folder_host_path, *location->host_name),
      flags | host::posix::open_regular_only);
  // It may have been replaced by a folder since it was looked up.
  if (!opened && opened.error() == EISDIR) return host::host_error{ENOENT};
  return opened;
}

host::result<std::optional<std::string>> locate_host_path_on_drive(std::string_view host_path) {
  auto place = host::resolve_toward_root(mount().real_folder, host_path);
  if (!place) return place.failure();
  if (!place->inside) return std::optional<std::string>();
  return std::optional<std::string>(std::move(place->path));
}

host::result<host::posix::owned_fd> open_on_drive(std::string_view host_path,
                                                  host::posix::open_flags flags) {
  return host::open_confined(confined_drive(), host_path.empty() ? "." : host_path, flags);
}

drive_opening open_on_drive_judged(std::string_view host_path, host::posix::open_flags flags) {
  host::confined_opening judged =
      host::open_confined_judged(confined_drive(), host_path.empty() ? "." : host_path, flags);
  drive_opening opening{std::move(judged.opened), std::nullopt};
  if (judged.refusal && judged.refusal->reason != host::link_refusal_reason::leads_nowhere) {
    // The message names the link itself, wherever on the way it stood.
    host::link_refusal refusal = *judged.refusal;
    refusal.named_by_path = true;
    opening.refused =
        link_not_followed{host::join_host_path(mount().real_folder, refusal.link_path),
                          host::describe_link_refusal(refusal, mount().real_folder)};
  }
  return opening;
}

host::result<host::posix::owned_fd> create_hidden_file(const dos_file_location& at,
                                                       const std::string& hidden_name) {
  return change_hidden_name(at, hidden_name, [&] {
    return host::open_entry(
        at.folder.get(), hidden_name,
        host::posix::open_write | host::posix::open_create | host::posix::open_exclusive);
  });
}

void remove_leftover_temporaries(const dos_file_location& at) {
  // Most folders hold none: no look at the folder's names again for them.
  if (!at.holds_own_temporaries) return;
  auto found = take_own_temporaries(at.folder.get());
  if (!found) return;
  for (const std::string& name : *found) {
    // This run's own are a live process's too.
    const std::optional<unsigned long long> process = read_own_temporary_process(name);
    if (!process) continue;
    // Only a file of this user's: an area others may write is shared, and
    // another user's file of our name is not ours to judge.
    auto status = host::posix::status_of_entry(at.folder.get(), name);
    if (!status || !status->is_regular() || status->owner_id != host::effective_user_id()) continue;
    if (host::process_exists(static_cast<long long>(*process))) continue;
    static_cast<void>(host::posix::remove_in(at.folder.get(), name.c_str()));
  }
}

host::result<void> remove_hidden_file(const dos_file_location& at, const std::string& hidden_name) {
  return change_hidden_name(at, hidden_name, [&] {
    return host::posix::remove_in(at.folder.get(), hidden_name.c_str());
  });
}

host::result<void> rename_over(const dos_file_location& at, const std::string& hidden_name,
                               const std::string& target) {
  auto renamed = host::posix::rename_in(at.folder.get(), hidden_name, target);
  // The target is new or replaced: a visible change.
  forget_folder_names(held_location_folder(at));
  return renamed;
}

host::result<host::posix::owned_fd> open_for_append(const dos_file_location& at,
                                                    const std::string& target) {
  auto opened =
      host::open_confined(confined_drive(), host::join_host_path(at.folder_host_path, target),
                          host::posix::open_write | host::posix::open_append |
                              host::posix::open_create | host::posix::open_regular_only);
  // An open that may create the target is taken as a change even when it fails.
  forget_folder_names(held_location_folder(at));
  return opened;
}

}  // namespace dos
