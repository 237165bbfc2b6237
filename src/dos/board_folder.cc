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
  if (!status) return {board_folder_kind::no_folder, host_name, ""};
  if (!status->unfollowed) {
    return {status->is_folder() ? board_folder_kind::found : board_folder_kind::no_folder,
            host_name, ""};
  }
  const bool refused =
      status->refusal && status->refusal->reason != host::link_refusal_reason::leads_nowhere;
  return {refused ? board_folder_kind::refused : board_folder_kind::unreachable, host_name,
          describe_unfollowed(*status, root.real_path)};
}

}  // namespace

board_folder_look look_for_board_folder(const host::confined_root& root) {
  auto opened =
      host::posix::open_at(root.fd, ".", host::posix::open_read | host::posix::open_folder);
  if (!opened)
    return {board_folder_kind::unreadable, "", host::posix::describe_error(opened.error())};
  auto names = read_names_of_open_folder(opened->get());
  if (!names)
    return {board_folder_kind::unreadable, "", host::posix::describe_error(names.error())};
  const name_entry* entry = find_by_dos_name(*names, board_folder_name);
  if (entry == nullptr) return {};
  return judge_entry(root, opened->get(), entry->host_name);
}

}  // namespace dos
