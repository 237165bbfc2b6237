// The syntax of a DOS path as typed: the blanks around it and the drive
// letter before it.
#pragma once

#include <string_view>

namespace dos {

// A path as typed, taken apart: blanks and tabs at both ends dropped, then a
// leading drive letter ("C:") taken off. other_drive when that letter is
// not the drive's.
struct dos_path_parts {
  bool other_drive = false;
  std::string_view path;
};
dos_path_parts split_dos_path(std::string_view text);

}  // namespace dos
