/*
 * Finds the entry that a folder's DOS names give for the board's name and sorts it into a
 * board_folder_kind. Both ways in share one look: one takes a root already open, the other opens a
 * real path first. find_home_as_board_folder builds on that look and hands the found folder's
 * status to find_user_home, which compares it with the users' homes.
 */
#include "dos/board_folder.h"

#include "dos/drive_links.h"
#include "dos/folder_name_cache.h"
#include "host/posix.h"

namespace dos {
namespace {

// The entry as the drive's link rule shows it, confined to root.
board_folder_look judge_entry(const host::confined_root& root, int folder_fd,
                              const std::string& host_name) {
  auto status = stat_followed(root, folder_fd, ".", host_name);
  if (!status) return {board_folder_kind::no_folder, host_name, "", {}};
  if (!status->unfollowed) {
    if (!status->is_folder()) return {board_folder_kind::no_folder, host_name, "", {}};
    return {board_folder_kind::found, host_name, "", status->status};
  }
  // A link that leads nowhere also comes with a refusal, but counts as unreachable: a link out of
  // the drive gives refused, a dangling one unreachable.
  const bool refused =
      status->refusal && status->refusal->reason != host::link_refusal_reason::leads_nowhere;
  return {refused ? board_folder_kind::refused : board_folder_kind::unreachable,
          host_name,
          describe_unfollowed(*status, root.real_path),
          {}};
}

}  // namespace

// root.fd may be an O_PATH descriptor, as look_for_board_folder_at passes, and names cannot be
// read through one; so "." is opened anew for reading.
board_folder_look look_for_board_folder(const host::confined_root& root) {
  auto opened =
      host::posix::open_at(root.fd, ".", host::posix::open_read | host::posix::open_folder);
  if (!opened)
    return {board_folder_kind::unreadable, "", host::posix::describe_error(opened.error()), {}};
  auto names = read_names_of_open_folder(opened->get());
  if (!names)
    return {board_folder_kind::unreadable, "", host::posix::describe_error(names.error()), {}};
  const name_entry* entry = find_by_dos_name(*names, board_folder_name);
  if (entry == nullptr) return {};
  // entry points into names, which must therefore live until this call returns.
  return judge_entry(root, opened->get(), entry->host_name);
}

board_folder_look look_for_board_folder_at(const std::string& real_folder) {
  auto opened = host::posix::open_at(host::posix::at_working_directory, real_folder,
                                     host::posix::open_path | host::posix::open_folder);
  if (!opened)
    return {board_folder_kind::unreadable, "", host::posix::describe_error(opened.error()), {}};
  return look_for_board_folder({opened->get(), real_folder});
}

std::optional<host::user_home> find_user_home(const host::posix::file_status& folder) {
  auto homes = host::read_user_homes();
  if (!homes) return std::nullopt;
  for (host::user_home& home : *homes) {
    // By what the path opens, not by its text: a home named through a link,
    // "//home/bbs" or "/home/bbs/" is the same folder.
    auto status = host::posix::status_of_path(home.home_folder);
    // A home whose status cannot be had is passed over, and when several users share the folder
    // the first one listed is returned.
    if (status && host::posix::is_same_file(*status, folder)) return std::move(home);
  }
  return std::nullopt;
}

std::optional<host::user_home> find_home_as_board_folder(const std::string& host_folder) {
  auto real = host::posix::real_path(host_folder);
  if (!real) return std::nullopt;
  const board_folder_look look = look_for_board_folder_at(*real);
  // Only found carries a status; the other kinds leave it at its default, which must not be
  // compared with homes.
  if (look.kind != board_folder_kind::found) return std::nullopt;
  return find_user_home(look.status);
}

}  // namespace dos
