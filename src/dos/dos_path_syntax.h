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

// A path as typed, trailing blanks dropped, cut before its last component:
// the folder is up to and with its last "\" ("\BBS\" of "\BBS\DIR"), else
// its drive letter ("C:" of "C:DIR"), else "" (the current directory).
struct dos_path_last {
  std::string_view folder;
  std::string_view name;
};
dos_path_last split_last_component(std::string_view text);

}  // namespace dos
