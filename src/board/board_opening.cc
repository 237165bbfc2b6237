#include "board/board_opening.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/board_folder.h"
#include "dos/dos_names.h"
#include "dos/drive.h"
#include "dos/drive_setting.h"
#include "host/folder_lock.h"
#include "host/host_path.h"
#include "host/identity.h"
#include "host/number_text.h"
#include "host/posix.h"
#include "host/shown_text.h"

namespace board {
namespace {

constexpr unsigned root_user_id = 0;

// The lock, held until the process ends, and the folder it is on: its
// identity and host path, for the look at each area.
struct held_board {
  host::posix::owned_fd lock;
  std::optional<host::posix::file_status> status;
  std::string host_path;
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

struct board_folder_found {
  std::string problem;
  std::string host_name;  // BBS's name in the drive folder
};

board_folder_found refuse_board(std::string problem) {
  return {std::move(problem), ""};
}

// \BBS by the one rule the board is found by, on the mounted drive.
board_folder_found find_board_folder(const std::string& drive_folder) {
  const std::string no_board = "the drive " + host::show_host_text(drive_folder) +
                               " holds no folder " + std::string(dos::board_folder_name);
  auto root = dos::open_on_drive("", host::posix::open_path | host::posix::open_folder);
  const dos::board_folder_look look =
      root ? dos::look_for_board_folder({root->get(), drive_folder})
           : dos::board_folder_look{dos::board_folder_kind::unreadable, "",
                                    host::posix::describe_error(root.error())};
  const std::string shown_path =
      host::show_host_text(host::join_host_path(drive_folder, look.host_name));
  switch (look.kind) {
    case dos::board_folder_kind::found:
      return {"", look.host_name};
    case dos::board_folder_kind::absent:
      return refuse_board(no_board);
    case dos::board_folder_kind::no_folder:
      return refuse_board(no_board + ": " + shown_path + " is no folder on the drive");
    case dos::board_folder_kind::refused:
    case dos::board_folder_kind::unreachable:
      return refuse_board(no_board + ": " + shown_path + ": " + look.reason);
    case dos::board_folder_kind::unreadable:
      break;
  }
  return refuse_board("cannot read the drive folder " + host::show_host_text(drive_folder) + ": " +
                      host::show_host_text(look.reason));
}

std::optional<unsigned> read_owner(const std::string& host_path) {
  auto opened = dos::open_on_drive(host_path, host::posix::open_path);
  if (!opened) return std::nullopt;
  auto status = host::posix::status_of(opened->get());
  if (!status) return std::nullopt;
  return status->owner_id;
}

// Whether a found board is the caller's; the problem, or "" with the trust.
std::string judge_found_board(const std::string& drive_folder, const std::string& bbs_name,
                              const std::string& sudo_user_id, std::string& trust) {
  const std::vector<unsigned> owners = find_trusted_owners(sudo_user_id);
  const std::pair<std::string, std::string> folders[] = {
      {"", drive_folder}, {bbs_name, host::join_host_path(drive_folder, bbs_name)}};
  for (const auto& [on_drive, host_path] : folders) {
    const std::optional<unsigned> owner = read_owner(on_drive);
    if (owner && is_trusted_owner(*owner, owners)) continue;
    const std::string whose =
        owner ? "is owned by " + host::describe_user(*owner) : "has an owner that cannot be read";
    return "the board found at " + host::show_host_text(drive_folder) +
           " is not trusted: " + host::show_host_text(host_path) + " " + whose + ", not by " +
           describe_owners(owners) + "; if you trust it, set " +
           show_setting(drive_source::variable, 'C', false, drive_folder);
  }
  trust = "found above the working directory; it and its " + std::string(dos::board_folder_name) +
          " are owned by " + describe_owners(owners);
  return "";
}

// A set folder that is itself a board's BBS: its parent is meant.
std::string suggest_parent(drive_source source, const dos::drive_setting& setting,
                           std::string_view value) {
  if (source == drive_source::found) return "";
  if (dos::upper_case(last_name(setting.host_folder)) != dos::board_folder_name) return "";
  const std::string folder = host::parent_host_folder(dos::drive_host_folder());
  return "; did you mean " + show_setting(source, setting.letter, letter_was_given(value), folder) +
         "?";
}

}  // namespace

board_opening open_board(const board_request& request) {
  board_opening opening;
  const std::optional<std::string>& value =
      request.option_value ? request.option_value : request.variable_value;
  opening.source = request.option_value     ? drive_source::option
                   : request.variable_value ? drive_source::variable
                                            : drive_source::found;
  const std::string_view setting_name = name_setting(opening.source);
  const dos::drive_choice choice =
      dos::choose_drive(value ? value->c_str() : nullptr, request.working_directory, setting_name);
  if (!choice.problem.empty()) {
    opening.problem = choice.problem;
    return opening;
  }
  if (auto refused = dos::mount_drive(choice.setting, request.working_directory, setting_name)) {
    opening.problem = std::move(refused->text);
    return opening;
  }
  const std::string& drive_folder = dos::drive_host_folder();
  const board_folder_found board = find_board_folder(drive_folder);
  if (!board.problem.empty()) {
    opening.problem =
        board.problem + suggest_parent(opening.source, choice.setting, value.value_or(""));
    return opening;
  }
  if (const std::optional<unsigned> owner = read_owner(board.host_name))
    opening.board_owner = *owner;
  if (opening.source == drive_source::found) {
    opening.problem =
        judge_found_board(drive_folder, board.host_name, request.sudo_user_id, opening.trust);
  } else {
    opening.trust = "given by " + std::string(setting_name);
  }
  return opening;
}

std::string lock_board() {
  // A new run in the same process lets the last one's board go first.
  board_lock() = {};
  auto location = dos::locate_dos_file(dos::board_folder_path);
  if (!location || !location->host_name) return "";
  auto folder = dos::open_on_drive(*location->host_name, host::posix::open_path);
  if (!folder) return "";
  auto locked = host::lock_folder(folder->get());
  // The folder opened is the board, locked or not: a \BBS replaced later is
  // not this run's.
  if (auto status = host::posix::status_of(folder->get())) board_lock().status = *status;
  board_lock().host_path = host::join_host_path(dos::drive_host_folder(), *location->host_name);
  if (locked) {
    board_lock().lock = std::move(*locked);
    return "";
  }
  const std::string shown_drive = host::show_host_text(dos::drive_host_folder());
  if (locked.error() != EWOULDBLOCK) {
    // No such locks here (a network share may have none): nothing to keep
    // two runs apart, and nothing wrong with this one.
    if (locked.error() == ENOLCK || locked.error() == EOPNOTSUPP || locked.error() == EBADF ||
        locked.error() == EINVAL) {
      return "";
    }
    return "cannot read the folder " +
           host::show_host_text(
               host::join_host_path(dos::drive_host_folder(), *location->host_name)) +
           ": " + host::show_host_text(host::posix::describe_error(locked.error()));
  }
  const std::optional<int> holder = host::find_lock_holder(folder->get());
  const std::string who = holder ? " (pid " + std::to_string(*holder) + ")" : "";
  return "another run" + who + " is working on " + shown_drive;
}

std::string judge_locked_board() {
  const held_board& held = board_lock();
  if (!held.status) return "";
  auto now = dos::find_dos_file_status(dos::board_folder_path);
  if (now && now->device == held.status->device && now->inode == held.status->inode) return "";
  // What cannot be told is left to the area's own commands, which meet it
  // and tell it.
  if (!now && now.error() != ENOENT) return "";
  return "the board's folder " + host::show_host_text(held.host_path) +
         " was moved away or replaced during the run; no further listing is written";
}

}  // namespace board
