/*
 * Takes a drive setting to an opened board drive in a fixed order: choose, mount, open the root,
 * find the board's folder there, then gather owner and status. A failure up to and including the
 * find ends in a refusal, which carries the drive's host path only once the mount has succeeded.
 * look_for_board_folder judges what the root holds; the code here turns its answer into a host
 * name or one line for the user.
 */
#include "dos/board_drive.h"

#include <utility>

#include "dos/board_folder.h"
#include "dos/drive.h"
#include "dos/host_paths_on_drive.h"
#include "host/host_path.h"
#include "host/shown_text.h"

namespace dos {
namespace {

// \BBS by the board's rule on the mounted drive (its root opened as `root`):
// its host name, or why not.
std::variant<std::string, host::refusal> find_board_folder(
    const std::string& drive_folder, const host::result<host::posix::owned_fd>& root) {
  const std::string no_board = "the drive " + host::show_host_text(drive_folder) +
                               " holds no folder " + std::string(board_folder_name);
  // A root that did not open is cast as an unreadable look, so one message below serves both a
  // failed opening and a failed reading of names.
  const board_folder_look look =
      root ? look_for_board_folder({root->get(), drive_folder})
           : board_folder_look{
                 board_folder_kind::unreadable, "", host::posix::describe_error(root.error()), {}};
  const std::string shown_path =
      host::show_host_text(host::join_host_path(drive_folder, look.host_name));
  switch (look.kind) {
    case board_folder_kind::found:
      return look.host_name;
    case board_folder_kind::absent:
      return host::refusal{no_board};
    case board_folder_kind::no_folder:
      return host::refusal{no_board + ": " + shown_path + " is no folder on the drive"};
    // These reasons come ready to show, while the host's reason for unreadable still has to pass
    // through show_host_text.
    case board_folder_kind::refused:
    case board_folder_kind::unreachable:
      return host::refusal{no_board + ": " + shown_path + ": " + look.reason};
    case board_folder_kind::unreadable:
      break;
  }
  return host::refusal{"cannot read the drive folder " + host::show_host_text(drive_folder) + ": " +
                       host::show_host_text(look.reason)};
}

std::optional<unsigned> read_owner(int fd) {
  auto status = host::posix::status_of(fd);
  if (!status) return std::nullopt;
  return status->owner_id;
}

}  // namespace

board_drive_opening open_board_drive(const char* setting_value, std::string_view host_working_dir,
                                     std::string_view setting_name) {
  drive_choice choice = choose_drive(setting_value, host_working_dir, setting_name);
  if (choice.problem) return board_drive_refusal{std::move(*choice.problem), choice.setting, ""};
  if (auto refused = mount_drive(choice.setting, host_working_dir, setting_name))
    return board_drive_refusal{std::move(*refused), choice.setting, ""};
  const std::string& drive_folder = drive_host_folder();
  auto root = open_on_drive("", host::posix::open_path | host::posix::open_folder);
  auto found = find_board_folder(drive_folder, root);
  if (auto* refused = std::get_if<host::refusal>(&found))
    return board_drive_refusal{std::move(*refused), choice.setting, drive_folder};
  board_drive drive{
      choice.setting, drive_folder, std::get<std::string>(std::move(found)), {}, {}, {}};
  if (root) drive.drive_owner = read_owner(root->get());
  // A second opening by name, after the look, so it can fail though the folder was found; the
  // drive is returned all the same.
  if (auto folder = open_on_drive(drive.board_host_name, host::posix::open_path)) {
    // Read from the descriptor before it is moved away, so that status and descriptor tell of the
    // same folder.
    if (auto status = host::posix::status_of(folder->get())) drive.board_status = *status;
    drive.board_folder = std::move(*folder);
  }
  return drive;
}

}  // namespace dos
