#include "dos/dos_path_resolution.h"

#include <algorithm>
#include <utility>

#include "dos/dos_names.h"
#include "dos/dos_path_syntax.h"
#include "dos/drive_links.h"
#include "dos/drive_state.h"
#include "dos/folder_name_cache.h"
#include "dos/folder_walk.h"
#include "dos/text.h"
#include "host/confined_open.h"
#include "host/host_path.h"

namespace dos {
namespace {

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
  const dos_path_last parts = split_last_component(dos_path);
  std::string name = normalize_dos_name(from_listing_form(parts.name));
  if (name.empty() || name == "." || name == "..") return host::host_error{ENOENT};
  // DOS cuts a long name to 8.3 before it looks ("LONGFILENAME.TXT" is LONGFILE.TXT).
  if (auto cut = make_creatable_name(name)) name = std::move(*cut);
  auto folder = resolve_folder(parts.folder);
  if (!folder) return folder.failure();
  auto names = get_folder_names(folder->held());
  if (!names) return names.failure();
  const name_entry* entry = find_by_dos_name(**names, name);
  return dos_path_lookup{std::move(*folder), *names, std::move(name), entry};
}

}  // namespace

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

}  // namespace dos
