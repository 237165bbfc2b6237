// The board's folder: the one name by which the tool finds, opens, locks and
// surveys it on a drive.
#pragma once

#include <string_view>

namespace dos {

// Its DOS name, in the drive's root.
inline constexpr std::string_view board_folder_name = "BBS";
// Its DOS path on the drive.
inline constexpr std::string_view board_folder_path = "\\BBS";

}  // namespace dos
