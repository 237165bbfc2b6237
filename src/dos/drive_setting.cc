#include "dos/drive_setting.h"

#include "dos/board_folder.h"
#include "dos/dos_names.h"
#include "host/host_path.h"
#include "host/identity.h"
#include "host/posix.h"
#include "host/shown_text.h"

namespace dos {
namespace {

// Whether the setting is an option of the command line ("--drive"), told
// as it is typed there, rather than a variable.
bool is_option(std::string_view setting_name) {
  return setting_name.starts_with("--");
}

// How the setting named setting_name is given a board: the variable is set,
// the option given a folder.
std::string describe_how_to_set(std::string_view setting_name) {
  const std::string holder = "the folder that holds " + std::string(board_folder_path);
  if (is_option(setting_name)) return "give " + std::string(setting_name) + "=FOLDER, " + holder;
  return "set " + std::string(setting_name) + " to " + holder;
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

drive_choice choose_from_value(std::string_view text, std::string_view setting_name) {
  if (text.empty()) {
    // Told as it was typed: "--drive=" on the command line.
    const std::string told = is_option(setting_name)
                                 ? std::string(setting_name) + "= names no folder: "
                                 : std::string(setting_name) + " is given but empty: ";
    return {{}, host::refusal{told + describe_how_to_set(setting_name)}};
  }
  drive_choice choice;
  if (text.size() >= 2 && text[1] == ':' && is_letter(text[0])) {
    choice.setting.letter = upper_case(text[0]);
    text.remove_prefix(2);
  }
  if (text.empty()) {
    choice.problem = host::refusal{std::string(setting_name) + " names the drive letter " +
                                   std::string(1, choice.setting.letter) +
                                   ": but no folder: " + describe_how_to_set(setting_name)};
    return choice;
  }
  choice.setting.host_folder = std::string(text);
  return choice;
}

// "/home/bbs is the home folder of bbs (uid 4242)", shown safely.
std::string describe_home(const std::string& host_path, const host::user_home& home) {
  return host::show_host_text(host_path) + " is the home folder of " +
         host::describe_user(home.user_id);
}

drive_choice find_board_above(std::string_view host_working_dir) {
  // realpath(3) refuses "" too: a working directory that cannot be known.
  auto start = host::posix::real_path(std::string(host_working_dir));
  if (!start) {
    return {{},
            host::refusal{"QUENDAR_DRIVE is not set and the working directory cannot be known: " +
                          describe_how_to_set("QUENDAR_DRIVE")}};
  }
  // A home passed over on the way, for the message when none is found.
  std::string home_passed;
  for (std::string folder = *start;; folder = host::parent_host_folder(folder)) {
    const board_folder_look look = look_for_board_folder_at(folder);
    const std::string found_path = host::join_host_path(folder, look.host_name);
    if (look.kind == board_folder_kind::found) {
      // A user named bbs has a home /home/bbs: that is no board's \BBS, and
      // the board meant may still lie further up.
      const std::optional<host::user_home> home = find_user_home(look.status);
      if (!home) return {{'C', folder}, std::nullopt};
      if (home_passed.empty()) home_passed = describe_home(found_path, *home);
    }
    // The board meant is here; none further up is taken in its place. One
    // that dangles is no board, as DOSBox would show no BBS there.
    if (look.kind == board_folder_kind::refused) {
      return {{},
              host::refusal{"the board found at " + host::show_host_text(folder) + " is refused: " +
                            host::show_host_text(found_path) + ": " + look.reason}};
    }
    if (folder == "/") break;
  }
  const std::string passed = home_passed.empty() ? ""
                                                 : "; " + home_passed + " and is never taken for " +
                                                       std::string(board_folder_path);
  return {{},
          host::refusal{"no board found: no folder " + std::string(board_folder_name) +
                        " at or above " + host::show_host_text(*start) + passed + "; " +
                        describe_how_to_set("QUENDAR_DRIVE")}};
}

}  // namespace

drive_choice choose_drive(const char* setting_value, std::string_view host_working_dir,
                          std::string_view setting_name) {
  if (setting_value != nullptr) return choose_from_value(setting_value, setting_name);
  return find_board_above(host_working_dir);
}

}  // namespace dos
