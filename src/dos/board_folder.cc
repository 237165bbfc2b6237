#include "dos/board_folder.h"

#include <cerrno>

#include "dos/folder_name_cache.h"
#include "host/posix.h"
#include "host/shown_text.h"

namespace dos {
namespace {

board_folder_look judge_entry(const host::confined_root& root, int folder_fd,
                              const std::string& host_name) {
  auto status = host::posix::status_of_entry(folder_fd, host_name);
  if (!status) return {board_folder_kind::no_folder, host_name, ""};
  if (!status->is_link()) {
    return {status->is_folder() ? board_folder_kind::found : board_folder_kind::no_folder,
            host_name, ""};
  }
  host::confined_opening target =
      host::open_confined_judged(root, host_name, host::posix::open_path);
  if (target.opened) {
    auto target_status = host::posix::status_of(target.opened->get());
    if (target_status && target_status->is_folder())
      return {board_folder_kind::found, host_name, ""};
    if (target_status) return {board_folder_kind::no_folder, host_name, ""};
    return {board_folder_kind::unreachable, host_name,
            "link cannot be followed: " +
                host::show_host_text(host::posix::describe_error(target_status.error()))};
  }
  if (target.refusal && target.refusal->reason != host::link_refusal_reason::leads_nowhere) {
    return {board_folder_kind::refused, host_name,
            host::describe_link_refusal(*target.refusal, root.real_path)};
  }
  const int error = target.opened.error();
  if (target.refusal || error == ENOENT || error == ENOTDIR)
    return {board_folder_kind::unreachable, host_name, "link leads nowhere"};
  return {board_folder_kind::unreachable, host_name,
          "link cannot be followed: " + host::show_host_text(host::posix::describe_error(error))};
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
