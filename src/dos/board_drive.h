// The board's drive opened in one call: the drive chosen (drive_setting.h),
// mounted (drive.h), and its \BBS found by the board's rule (board_folder.h),
// told as plain values for the tool to judge and lock on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dos/drive_setting.h"
#include "host/posix.h"
#include "host/result.h"

namespace dos {

// The mounted drive and its \BBS as found.
struct board_drive {
  drive_setting setting;        // as chosen
  std::string drive_folder;     // the drive folder's real host path, as mounted
  std::string board_host_name;  // \BBS's name in the drive folder
  // \BBS itself as found (an O_PATH descriptor) and its status: its identity
  // and owner. Not open, and no status, when it would not open once found.
  host::posix::owned_fd board_folder;
  std::optional<host::posix::file_status> board_status;
  std::optional<unsigned> drive_owner;  // none when it cannot be read
};

// Why there is no board drive: one line for the user, its paths shown safely.
struct board_drive_refusal {
  host::refusal refusal;
  drive_setting setting;  // as chosen, when one was
  // The drive folder's real host path when it was mounted but holds no
  // \BBS; "" otherwise.
  std::string mounted_folder;
};

using board_drive_opening = std::variant<board_drive, board_drive_refusal>;

// Chooses the drive (choose_drive: setting_value, nullptr when unset, named
// setting_name), mounts it (mount_drive, from host_working_dir) and finds its
// \BBS by look_for_board_folder: it must be a folder, else the refusal says
// why ("the drive /srv/bbs holds no folder BBS: /srv/bbs/BBS: link not
// followed: it leads out of the drive").
board_drive_opening open_board_drive(const char* setting_value, std::string_view host_working_dir,
                                     std::string_view setting_name);

}  // namespace dos
