#include "dos/folder_walk.h"

#include <algorithm>
#include <utility>

#include "dos/dos_names.h"
#include "dos/dos_path_syntax.h"
#include "dos/folder_name_cache.h"
#include "dos/text.h"
#include "host/confined_open.h"
#include "host/host_path.h"

namespace dos {
namespace {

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

}  // namespace

host::result<host::posix::owned_fd> open_folder(const std::vector<folder_step>& steps,
                                                host::posix::open_flags flags) {
  return host::open_confined(confined_drive(), join_host_path(steps), flags);
}

// Steps from an open folder, reached confined, into its entry (the last of
// steps). A plain folder is opened beside it directly; a link, or anything
// that will not open so, is resolved again from the drive's root.
host::result<host::posix::owned_fd> open_subfolder(int parent_fd,
                                                   const std::vector<folder_step>& steps,
                                                   host::posix::open_flags flags) {
  auto beside = host::open_entry(parent_fd, steps.back().host_name, flags);
  return beside ? std::move(beside) : open_folder(steps, flags);
}

void forget_passed_folder() {
  mount_state& state = mount();
  state.passed_steps.clear();
  state.passed_fd.reset();
}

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
    folder.borrow(mount().current_fd.get(), mount().current_status, mount().current_readable);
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

std::string describe_entry_host_path(std::string_view folder_host_path, std::string_view name) {
  std::string path = mount().real_folder;
  if (folder_host_path != ".") path = host::join_host_path(path, folder_host_path);
  return host::join_host_path(path, name);
}

}  // namespace dos
