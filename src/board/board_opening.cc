#include "board/board_opening.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dos/board_drive.h"
#include "dos/board_folder.h"
#include "dos/dos_names.h"
#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "dos/drive_links.h"
#include "dos/drive_setting.h"
#include "dos/host_paths_on_drive.h"
#include "host/folder_lock.h"
#include "host/host_path.h"
#include "host/identity.h"
#include "host/number_text.h"
#include "host/posix.h"
#include "host/shown_text.h"

namespace board {
namespace {

constexpr unsigned root_user_id = 0;

// The board's \BBS as the last opening found it (its descriptor, identity
// and host path, for the lock and the look at each area) and the lock, held
// until the process ends.
struct held_board {
  host::posix::owned_fd folder;
  host::posix::owned_fd lock;
  std::optional<host::posix::file_status> status;
  std::string host_path;
  std::string drive_folder;
};

held_board& board_lock() {
  static held_board held;
  return held;
}

std::string_view name_setting(drive_source source) {
  return source == drive_source::option ? "--drive" : "QUENDAR_DRIVE";
}

// "QUENDAR_DRIVE=/srv/bbs" or "--drive=/srv/bbs", quoted for a shell where
// the folder needs it.
std::string show_setting(drive_source source, char letter, bool letter_given,
                         const std::string& folder) {
  std::string value = letter_given ? std::string(1, letter) + ":" + folder : folder;
  const bool plain =
      value.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-:+,@%") ==
      std::string::npos;
  if (!plain) {
    std::string quoted = "'";
    for (const char c : value)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    value = quoted + "'";
  }
  return std::string(name_setting(source)) + "=" + host::show_host_text(value);
}

bool letter_was_given(std::string_view value) {
  return value.size() >= 2 && value[1] == ':';
}

// The last name of a host path, trailing slashes left out.
std::string_view last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The users a found board may belong to: the effective user; under sudo
// (root with SUDO_UID set to a number), the user who ran it too.
std::vector<unsigned> find_trusted_owners(const std::string& sudo_user_id) {
  const unsigned caller = host::effective_user_id();
  std::vector<unsigned> owners{caller};
  unsigned sudo_user = 0;
  if (caller == root_user_id && host::read_number(sudo_user_id, sudo_user) && sudo_user != caller) {
    owners.push_back(sudo_user);
  }
  return owners;
}

std::string describe_owners(const std::vector<unsigned>& owners) {
  std::string text = host::describe_user(owners.front());
  if (owners.size() > 1) text += " or " + host::describe_user(owners[1]) + ", who ran sudo";
  return text;
}

bool is_trusted_owner(unsigned owner, const std::vector<unsigned>& owners) {
  return std::find(owners.begin(), owners.end(), owner) != owners.end();
}

// Whether a found board is the caller's: the problem, or none with the trust.
std::optional<host::refusal> judge_found_board(const dos::board_drive& drive,
                                               const std::string& sudo_user_id,
                                               std::string& trust) {
  const std::vector<unsigned> owners = find_trusted_owners(sudo_user_id);
  const std::optional<unsigned> board_owner =
      drive.board_status ? std::optional<unsigned>(drive.board_status->owner_id) : std::nullopt;
  const std::pair<std::optional<unsigned>, std::string> folders[] = {
      {drive.drive_owner, drive.drive_folder},
      {board_owner, host::join_host_path(drive.drive_folder, drive.board_host_name)}};
  for (const auto& [owner, host_path] : folders) {
    if (owner && is_trusted_owner(*owner, owners)) continue;
    const std::string whose =
        owner ? "is owned by " + host::describe_user(*owner) : "has an owner that cannot be read";
    return host::refusal{"the board found at " + host::show_host_text(drive.drive_folder) +
                         " is not trusted: " + host::show_host_text(host_path) + " " + whose +
                         ", not by " + describe_owners(owners) + "; if you trust it, set " +
                         show_setting(drive_source::variable, 'C', false, drive.drive_folder)};
  }
  trust = "found above the working directory; it and its " + std::string(dos::board_folder_name) +
          " are owned by " + describe_owners(owners);
  return std::nullopt;
}

// "; did you mean --drive=/srv/bbs?": the hint to set folder as the drive,
// or "" where its BBS is some user's home (/home/bbs, the home of a user
// named bbs, is no board's \BBS).
std::string suggest_drive(drive_source source, char letter, bool letter_given,
                          const std::string& folder) {
  if (dos::find_home_as_board_folder(folder)) return "";
  return "; did you mean " + show_setting(source, letter, letter_given, folder) + "?";
}

// A set folder that is itself a board's BBS: its parent is meant.
std::string suggest_parent(drive_source source, const dos::board_drive_refusal& refused,
                           std::string_view value) {
  if (source == drive_source::found || refused.mounted_folder.empty()) return "";
  const dos::drive_setting& setting = refused.setting;
  if (dos::upper_case(last_name(setting.host_folder)) != dos::board_folder_name) return "";
  return suggest_drive(source, setting.letter, letter_was_given(value),
                       host::parent_host_folder(refused.mounted_folder));
}

}  // namespace

board_opening open_board(const board_request& request) {
  // A new opening in the same process lets the last one's board go first.
  board_lock() = {};
  board_opening opening;
  const std::optional<std::string>& value =
      request.option_value ? request.option_value : request.variable_value;
  opening.source = request.option_value     ? drive_source::option
                   : request.variable_value ? drive_source::variable
                                            : drive_source::found;
  const std::string_view setting_name = name_setting(opening.source);
  dos::board_drive_opening opened = dos::open_board_drive(value ? value->c_str() : nullptr,
                                                          request.working_directory, setting_name);
  if (auto* refused = std::get_if<dos::board_drive_refusal>(&opened)) {
    opening.problem = host::refusal{refused->refusal.text +
                                    suggest_parent(opening.source, *refused, value.value_or(""))};
    return opening;
  }
  dos::board_drive& drive = std::get<dos::board_drive>(opened);
  if (drive.board_status) opening.board_owner = drive.board_status->owner_id;
  if (opening.source == drive_source::found) {
    opening.problem = judge_found_board(drive, request.sudo_user_id, opening.trust);
    if (opening.problem) return opening;
  } else {
    opening.trust = "given by " + std::string(setting_name);
  }
  // The folder found is the board, locked or not: a \BBS replaced later is
  // not this run's.
  held_board& held = board_lock();
  held.folder = std::move(drive.board_folder);
  held.status = drive.board_status;
  held.host_path = host::join_host_path(drive.drive_folder, drive.board_host_name);
  held.drive_folder = std::move(drive.drive_folder);
  return opening;
}

std::string suggest_drive_option(std::string_view word) {
  const std::string folder(word);
  auto opened = host::posix::open_at(host::posix::at_working_directory, folder,
                                     host::posix::open_path | host::posix::open_folder);
  if (!opened) return "";
  return suggest_drive(drive_source::option, 'C', false, folder);
}

std::optional<host::refusal> lock_board() {
  held_board& held = board_lock();
  if (!held.folder.is_open()) return std::nullopt;
  auto locked = host::lock_folder(held.folder.get());
  if (locked) {
    held.lock = std::move(*locked);
    return std::nullopt;
  }
  if (locked.error() != EWOULDBLOCK) {
    // No such locks here (a network share may have none): nothing to keep
    // two runs apart, and nothing wrong with this one.
    if (locked.error() == ENOLCK || locked.error() == EOPNOTSUPP || locked.error() == EBADF ||
        locked.error() == EINVAL) {
      return std::nullopt;
    }
    return host::refusal{"cannot read the folder " + host::show_host_text(held.host_path) + ": " +
                         host::show_host_text(host::posix::describe_error(locked.error()))};
  }
  const std::optional<int> holder = host::find_lock_holder(held.folder.get());
  const std::string who = holder ? " (pid " + std::to_string(*holder) + ")" : "";
  return host::refusal{"another run" + who + " is working on " +
                       host::show_host_text(held.drive_folder)};
}

std::optional<host::refusal> judge_locked_board() {
  const held_board& held = board_lock();
  if (!held.status) return std::nullopt;
  auto now = dos::find_dos_file_status(dos::board_folder_path);
  if (now && host::posix::is_same_file(*now, *held.status)) return std::nullopt;
  // What cannot be told is left to the area's own commands, which meet it
  // and tell it.
  if (!now && now.error() != ENOENT) return std::nullopt;
  return host::refusal{"the board's folder " + host::show_host_text(held.host_path) +
                       " was moved away or replaced during the run; no further listing is written"};
}

}  // namespace board
