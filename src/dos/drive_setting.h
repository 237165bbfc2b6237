// Which host folder is the drive: what QUENDAR_DRIVE says, or, when it is
// unset, the nearest folder at or above the working directory that holds the
// board (as git finds its repository). The drive itself is mounted by drive.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/result.h"

namespace dos {

// A drive: its letter, which listings show, and the host folder that stands
// for its root.
struct drive_setting {
  char letter = 'C';
  std::string host_folder;
};

// The drive chosen, or why there is none (a one-line text for the user).
struct drive_choice {
  drive_setting setting;
  std::optional<host::refusal> problem;
};

// setting_value: the setting's text (--drive's or QUENDAR_DRIVE's, named
// setting_name in the problem), nullptr when unset. A set value is
// "[L:]folder" (the letter upper-cased, C without one); an empty value or a
// letter with no folder is a problem. Unset: the drive is the nearest folder
// at or above host_working_dir that holds the board by the board's rule
// (look_for_board_folder: a folder whose DOS name is BBS, or a link to one
// that a drive there follows), letter C, and a problem when there is none
// or the nearest BBS is a link that rule refuses (one that dangles is no
// BBS). A BBS that is some user's home folder (find_user_home) is no board:
// the search goes on above it, and the problem names it when none is found.
// An empty option's problem names it as typed ("--drive="). Only a set
// value may name "/".
// Paths in the problem are shown safely (host::show_host_text).
drive_choice choose_drive(const char* setting_value, std::string_view host_working_dir,
                          std::string_view setting_name = "QUENDAR_DRIVE");

}  // namespace dos
