/*
 * Mounts a host folder as the DOS drive and keeps the current directory on it, both in the one
 * mount_state that mount() returns. mount_drive puts the new root in place and then picks a start
 * folder; it and change_directory both finish in make_current, which swaps in the descriptor, the
 * steps and the DOS path together. The remaining functions read that state or ask the host through
 * its descriptors, so they rely on a mount having been made.
 */
#include "dos/drive.h"

#include <optional>
#include <utility>

#include "dos/drive_state.h"
#include "dos/folder_name_cache.h"
#include "dos/folder_walk.h"
#include "dos/read_ahead_hooks.h"
#include "dos/text.h"
#include "host/host_path.h"
#include "host/shown_text.h"

namespace dos {
namespace {

// Changes nothing when the folder's descriptor cannot be kept.
host::result<void> make_current(resolved_folder folder) {
  mount_state& state = mount();
  // A path that resolves to the folder already held brings the same descriptor, so the stored one,
  // its status and its readable flag stay and just the steps and the path are written again.
  if (folder.fd != state.current_fd.get()) {
    // Status and flag are copied before release() and stored after it succeeded, so a failure
    // returns with the state untouched.
    std::optional<host::posix::file_status> status = folder.status;
    const bool readable = folder.readable;
    auto kept = folder.release();
    if (!kept) return kept.failure();
    state.current_fd = std::move(*kept);
    state.current_status = status;
    state.current_readable = readable;
  }
  state.current = std::move(folder.steps);
  // Built from the steps just stored, so it has to follow that move.
  state.current_dos_path = join_dos_path(state.current);
  note_entered_for_read_ahead();
  return {};
}

// The folder of a host path below the drive's root, if every step of it
// has a DOS name.
std::optional<resolved_folder> resolve_host_folder(std::string_view relative_path) {
  resolved_folder folder;
  folder.borrow(drive_root_fd(), mount().root_status, false);
  // Each name is looked up among the names of the folder reached so far: for "BBS/mail", BBS in
  // the root, then mail in BBS.
  for (const std::string& host_name : host::split_host_path(relative_path)) {
    auto names = get_folder_names(folder.held());
    if (!names) return std::nullopt;
    const name_entry* entry = find_by_host_name(**names, host_name);
    if (entry == nullptr) return std::nullopt;
    // Added before the open, because open_subfolder is given the steps with the new folder as the
    // last.
    folder.steps.push_back({entry->host_name, entry->dos_name});
    auto opened = open_subfolder(folder.fd, folder.steps);
    if (!opened) return std::nullopt;
    folder.take(std::move(*opened));
  }
  return folder;
}

// Compares whole names, not just text: below "/srv/dos", "/srv/dos/BBS" gives "BBS", but
// "/srv/dosbox" gives none because no slash follows the prefix. An empty string means the folder
// itself, which differs from none.
std::optional<std::string> host_path_below(const std::string& folder, const std::string& path) {
  if (path == folder) return std::string();
  // "/" already ends in its slash, so the test below would look for a second one; "/home" gives
  // "home".
  if (folder == "/") return path.substr(1);
  if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
      path[folder.size()] == '/') {
    return path.substr(folder.size() + 1);
  }
  return std::nullopt;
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
  // The checks that can refuse the drive folder itself are done by now, so such a refusal leaves
  // the former mount as it was. The names are forgotten, and the read-ahead stopped, before the
  // root they belong to is replaced.
  mount_state& state = mount();
  forget_drive_folder_names();
  state.letter = setting.letter;
  state.real_folder = *real_folder;
  state.root = std::move(*root);
  state.root_status = *root_status;
  // Hashed from the real path, so one folder named in two ways, such as through a link, gets the
  // same number.
  state.serial = hash_text(*real_folder);

  // Stays empty when no working directory is given, when it cannot be resolved or lies outside the
  // drive, or when a step of it has no DOS name or cannot be opened. None of these is an error:
  // the drive then starts at its root.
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

// Refers to the shared state, so its text changes with the next change of directory; copy it to
// keep the old one.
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
  // The root has no steps to append. With BBS and mail as steps below /srv/dos the result is
  // /srv/dos/BBS/mail.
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

host::result<void> change_directory(std::string_view dos_path) {
  auto folder = resolve_folder(dos_path);
  if (!folder) return folder.failure();
  return make_current(std::move(*folder));
}

std::optional<long long> current_folder_time() {
  // Asked through the held descriptor, so it is still the same folder after a rename on the host.
  // The fresh status replaces the stored one; on failure the stored one stays.
  auto status = host::posix::status_of(current_folder_fd());
  if (!status) return std::nullopt;
  mount().current_status = *status;
  return status->mtime_seconds();
}

void forget_drive_folder_names() {
  // Stopped first, so that no thread of the read-ahead is at work while the names are dropped.
  stop_reading_ahead();
  forget_passed_folder();
  forget_all_folder_names();
}

unsigned long long free_bytes_on_drive() {
  auto free = host::posix::free_bytes(drive_root_fd());
  // A failed query and a full file system both give 0; callers cannot tell them apart.
  return free ? *free : 0;
}

unsigned int volume_serial() {
  return mount().serial;
}

}  // namespace dos
