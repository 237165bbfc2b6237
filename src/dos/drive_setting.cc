#include "dos/drive_setting.h"

#include <cstddef>
#include <vector>

#include "dos/dos_names.h"
#include "host/host_path.h"
#include "host/posix.h"
#include "host/shown_text.h"

namespace dos {
namespace {

constexpr std::string_view how_to_set = "set QUENDAR_DRIVE to the folder that holds \\BBS";

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

drive_choice choose_from_value(std::string_view text, std::string_view setting_name) {
  if (text.empty()) {
    return {{}, std::string(setting_name) + " is given but empty: " + std::string(how_to_set)};
  }
  drive_choice choice;
  if (text.size() >= 2 && text[1] == ':' && is_letter(text[0])) {
    choice.setting.letter = upper_case(text[0]);
    text.remove_prefix(2);
  }
  if (text.empty()) {
    choice.problem = std::string(setting_name) + " names the drive letter " +
                     std::string(1, choice.setting.letter) +
                     ": but no folder: " + std::string(how_to_set);
    return choice;
  }
  choice.setting.host_folder = std::string(text);
  return choice;
}

// Whether the folder holds a folder (not a link) that DOS calls BBS.
bool holds_board(const std::string& folder) {
  auto opened = host::posix::open_at(host::posix::at_working_directory, folder,
                                     host::posix::open_read | host::posix::open_folder);
  if (!opened) return false;
  auto names = host::posix::read_folder_names(opened->get());
  if (!names) return false;
  const std::vector<std::string> dos_names = make_dos_names(*names);
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (dos_names[i] != "BBS") continue;
    auto status = host::posix::status_of_entry(opened->get(), (*names)[i]);
    if (status && status->is_folder()) return true;
  }
  return false;
}

drive_choice find_board_above(std::string_view host_working_dir) {
  // realpath(3) refuses "" too: a working directory that cannot be known.
  auto start = host::posix::real_path(std::string(host_working_dir));
  if (!start) {
    return {{},
            "QUENDAR_DRIVE is not set and the working directory cannot be known: " +
                std::string(how_to_set)};
  }
  for (std::string folder = *start;; folder = host::parent_host_folder(folder)) {
    if (holds_board(folder)) return {{'C', folder}, ""};
    if (folder == "/") break;
  }
  return {{},
          "no board found: no folder BBS at or above " + host::show_host_text(*start) + "; " +
              std::string(how_to_set)};
}

}  // namespace

drive_choice choose_drive(const char* setting_value, std::string_view host_working_dir,
                          std::string_view setting_name) {
  if (setting_value != nullptr) return choose_from_value(setting_value, setting_name);
  return find_board_above(host_working_dir);
}

}  // namespace dos
