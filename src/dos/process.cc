#include "dos/process.h"

#include <algorithm>
#include <utility>

#include "dos/dos_names.h"
#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "dos/host_paths_on_drive.h"
#include "dos/name_characters.h"
#include "host/confined_open.h"
#include "host/host_path.h"
#include "host/identity.h"
#include "host/posix.h"
#include "host/shown_text.h"

namespace dos {
namespace {

bool has_extension(std::string_view name, std::string_view extension) {
  return name.size() > extension.size() &&
         upper_case(name.substr(name.size() - extension.size())) == extension;
}

// What a program file found as name is, from up to four bytes of its start,
// read through a descriptor of its own opened anew from found: the very
// file found, whatever its name leads to by now. A file that may not be read
// can still be one the host runs, and only the host can tell: it counts as a
// host program, and its start says.
program_kind judge_program_file(std::string_view name, int found) {
  auto readable = host::posix::reopen_descriptor(
      found, host::posix::open_read | host::posix::open_regular_only);
  if (!readable) return program_kind::host;
  std::string bytes(4, '\0');
  auto count = host::posix::read_at(readable->get(), 0, bytes);
  bytes.resize(count ? *count : 0);
  return classify_program(name, bytes);
}

bool is_program_extension(std::string_view extension) {
  const std::string upper = upper_case(extension);
  return upper == "COM" || upper == "EXE" || upper == "BAT";
}

// The file names a command word may mean, in the order they are tried.
std::vector<std::string> list_candidate_names(std::string_view word) {
  if (word.empty() || std::any_of(word.begin(), word.end(), is_path_or_wildcard_character))
    return {};
  const std::string upper = upper_case(word);
  const auto dot = upper.find('.');
  if (dot == std::string::npos) return {upper + ".COM", upper + ".EXE", upper + ".BAT"};
  if (dot == 0 || upper.find('.', dot + 1) != std::string::npos) return {};
  if (!is_program_extension(std::string_view(upper).substr(dot + 1))) return {};
  return {upper};
}

constexpr unsigned root_user_id = 0;

// The board's owner, whose folders and files a run of root's starts
// programs from as it does root's (set_trusted_program_owner).
unsigned trusted_owner = root_user_id;

// What lets someone else than root and the board's owner change a folder or
// file: its owner, or write access for its group or anyone (a sticky folder
// too, which still takes a new file from anyone); none when nothing does.
std::optional<std::string> describe_loose(const host::posix::file_status& status) {
  if (status.owner_id != root_user_id && status.owner_id != trusted_owner) {
    std::string trusted = "root";
    if (trusted_owner != root_user_id)
      trusted += " or " + host::describe_user(trusted_owner) + ", the board's owner";
    return "is owned by " + host::describe_user(status.owner_id) + ", not by " + trusted;
  }
  if ((status.permissions & 0022) == 0) return std::nullopt;
  const std::string who = (status.permissions & 0002) != 0 ? "anyone" : "its group";
  return "may be written by " + who + " (mode " + host::show_permissions(status.permissions) + ")";
}

// Why a run of root's does not start the program file held by file_fd,
// found in the folder held by folder_fd (folder_path as the search named
// it), judged on those descriptors, as cron and sshd judge loose modes: none
// when it may start, and always for anyone else's run.
std::optional<host::refusal> judge_program_start(int folder_fd, const std::string& folder_path,
                                                 int file_fd) {
  if (host::effective_user_id() != root_user_id) return std::nullopt;
  const std::string whose = ", and the run is root's";
  const std::string shown_folder = host::show_host_text(folder_path);
  auto folder = host::posix::status_of(folder_fd);
  if (!folder) {
    return host::refusal{"not started: its folder " + shown_folder + " cannot be looked at (" +
                         host::show_host_text(host::describe(folder.failure())) + ")" + whose};
  }
  if (const auto loose = describe_loose(*folder))
    return host::refusal{"not started: its folder " + shown_folder + " " + *loose + whose};
  auto file = host::posix::status_of(file_fd);
  if (!file) {
    return host::refusal{"not started: it cannot be looked at (" +
                         host::show_host_text(host::describe(file.failure())) + ")" + whose};
  }
  if (const auto loose = describe_loose(*file))
    return host::refusal{"not started: it " + *loose + whose};
  return std::nullopt;
}

// Where the search found a file: the folder it looked in, held open, and
// that folder as the search names it.
struct search_folder {
  int fd = -1;
  const std::string& host_path;
};

// A file named like a program that is a FIFO, socket or device: it is
// never opened for reading, and never runs.
program_file make_special_program_file(std::string name, std::string host_path,
                                       std::string host_name, bool on_drive) {
  return program_file{{},
                      std::move(name),
                      std::move(host_path),
                      std::move(host_name),
                      on_drive,
                      program_kind::not_a_program,
                      std::nullopt};
}

// What a search that met a link it does not follow gives: no program, and
// the search goes no further (host_path names the link).
program_file make_refused_search(std::string name, const link_not_followed& link) {
  return program_file{{},
                      std::move(name),
                      link.host_path,
                      "",
                      false,
                      program_kind::not_a_program,
                      host::refusal{"the search for programs stops here: " + link.reason}};
}

// A found entry held by an O_PATH descriptor, which neither waits nor reads:
// a program that may be run but not read is found all the same. A folder is
// none; a FIFO, socket or device is never opened for reading, and never runs.
std::optional<program_file> hold_program_file(host::posix::owned_fd found, std::string name,
                                              std::string host_path, std::string host_name,
                                              bool on_drive, const search_folder& folder) {
  auto status = host::posix::status_of(found.get());
  if (!status || status->is_folder()) return std::nullopt;
  if (!status->is_regular()) {
    return make_special_program_file(std::move(name), std::move(host_path), std::move(host_name),
                                     on_drive);
  }
  const program_kind kind = judge_program_file(name, found.get());
  std::optional<host::refusal> refusal =
      judge_program_start(folder.fd, folder.host_path, found.get());
  return program_file{std::move(found),     std::move(name), std::move(host_path),
                      std::move(host_name), on_drive,        kind,
                      std::move(refusal)};
}

// The entry name of the folder held by folder_fd, not followed, so that the
// file found is the one in that very folder; std::nullopt when it is a link,
// which the caller follows by its own rule.
std::optional<drive_opening> open_unless_link(int folder_fd, const std::string& name,
                                              host::posix::open_flags flags) {
  auto entry = host::open_entry(folder_fd, name, flags | host::posix::open_no_follow);
  if (!entry) return drive_opening{entry.failure(), std::nullopt};
  auto status = host::posix::status_of(entry->get());
  if (status && !status->is_link()) return drive_opening{std::move(*entry), std::nullopt};
  return std::nullopt;
}

// The entry name of the folder held by folder_fd (host_path on the drive),
// a link followed as the drive follows it.
drive_opening open_drive_entry(int folder_fd, const std::string& host_path, const std::string& name,
                               host::posix::open_flags flags) {
  if (auto plain = open_unless_link(folder_fd, name, flags)) return std::move(*plain);
  return open_on_drive_judged(host::join_host_path(host_path, name), flags);
}

std::optional<program_file> find_on_drive(const std::string& candidate) {
  auto location = locate_dos_file(candidate);
  if (!location || !location->host_name || location->is_folder) return std::nullopt;
  drive_opening opened = open_drive_entry(location->folder.get(), location->folder_host_path,
                                          *location->host_name, host::posix::open_path);
  if (!opened.opened) return std::nullopt;
  const std::string folder_path = current_host_folder();
  std::string host_path = host::join_host_path(folder_path, *location->host_name);
  return hold_program_file(std::move(*opened.opened), candidate, std::move(host_path),
                           *location->host_name, true, {location->folder.get(), folder_path});
}

// A folder of PATH, open. One that lies on the drive is searched through the
// drive, confined as every name there is: a link in it leads nowhere outside.
struct path_folder {
  std::string host_path;                // as PATH names it
  std::optional<std::string> on_drive;  // its host names below the drive folder
  host::posix::owned_fd fd;             // O_PATH handle
};

// A folder of PATH opened, or the link on its way into the drive that the
// drive does not follow (the search ends there), or neither: it cannot be
// opened, and the search goes on.
struct path_folder_opening {
  std::optional<path_folder> folder;
  std::optional<link_not_followed> refused;
};

path_folder_opening open_path_folder(const std::string& host_path) {
  constexpr host::posix::open_flags folder_flags =
      host::posix::open_path | host::posix::open_folder;
  path_folder_opening opening;
  auto place = locate_host_path_on_drive(host_path);
  if (!place) return opening;
  path_folder folder{host_path, std::move(*place), {}};
  if (!folder.on_drive) {
    auto opened = host::posix::open_at(host::posix::at_working_directory, host_path, folder_flags);
    if (!opened) return opening;
    folder.fd = std::move(*opened);
  } else {
    drive_opening opened = open_on_drive_judged(*folder.on_drive, folder_flags);
    if (!opened.opened) {
      opening.refused = std::move(opened.refused);
      return opening;
    }
    folder.fd = std::move(*opened.opened);
  }
  opening.folder = std::move(folder);
  return opening;
}

// The entry name of a PATH folder: on the drive as the drive opens it; in
// a host folder as the host follows it, unless it is a link whose path
// leads onto the drive, which is then opened there.
drive_opening open_in_path_folder(const path_folder& folder, const std::string& name,
                                  host::posix::open_flags flags) {
  if (folder.on_drive) return open_drive_entry(folder.fd.get(), *folder.on_drive, name, flags);
  if (auto plain = open_unless_link(folder.fd.get(), name, flags)) return std::move(*plain);
  auto place = locate_host_path_on_drive(host::join_host_path(folder.host_path, name));
  if (!place) return {place.failure(), std::nullopt};
  if (*place) return open_on_drive_judged(**place, flags);
  return {host::posix::open_at(folder.fd.get(), name, flags), std::nullopt};
}

// The first name of the folder that matches candidate case-insensitively, in
// byte order, so that the same folder always gives the same program; a link
// the drive does not follow ends the search.
std::optional<program_file> find_in_path_folder(const path_folder& folder,
                                                std::vector<std::string> names,
                                                const std::string& candidate) {
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (upper_case(name) != candidate) continue;
    drive_opening opened = open_in_path_folder(folder, name, host::posix::open_path);
    if (opened.refused) return make_refused_search(candidate, *opened.refused);
    if (!opened.opened) continue;
    std::string host_path = host::join_host_path(folder.host_path, name);
    if (auto found = hold_program_file(std::move(*opened.opened), name, std::move(host_path), name,
                                       false, {folder.fd.get(), folder.host_path}))
      return found;
  }
  return std::nullopt;
}

// PATH as set_search_path was given it.
std::string search_path;

// The absolute folders of PATH, in order; a relative entry would mean the
// host's working directory, which is no folder of the drive's current one.
std::vector<std::string> list_path_folders() {
  std::vector<std::string> folders = host::split_leaving_out_empty(search_path, ':');
  std::erase_if(folders, [](const std::string& folder) { return !folder.starts_with('/'); });
  return folders;
}

std::optional<program_file> find_on_host_path(std::string_view word,
                                              const std::vector<std::string>& candidates) {
  for (const std::string& host_path : list_path_folders()) {
    path_folder_opening opening = open_path_folder(host_path);
    if (opening.refused) return make_refused_search(upper_case(word), *opening.refused);
    if (!opening.folder) continue;
    const path_folder& folder = *opening.folder;
    auto names = host::posix::read_folder_names(folder.fd.get());
    if (!names) continue;
    for (const std::string& candidate : candidates) {
      if (auto found = find_in_path_folder(folder, *names, candidate)) return found;
    }
  }
  return std::nullopt;
}

// The host program name means in folder, when it is one that can run (a
// regular file with an execute bit), or the refusal of a link there that
// the drive does not follow, which ends the search.
std::optional<program_file> find_in_host_folder(const path_folder& folder,
                                                const std::string& name) {
  drive_opening opened = open_in_path_folder(folder, name, host::posix::open_path);
  if (opened.refused) return make_refused_search(name, *opened.refused);
  if (!opened.opened) return std::nullopt;
  auto status = host::posix::status_of(opened.opened->get());
  if (!status || !status->is_regular() || (status->permissions & 0111) == 0) return std::nullopt;
  std::optional<host::refusal> refusal =
      judge_program_start(folder.fd.get(), folder.host_path, opened.opened->get());
  return program_file{std::move(*opened.opened),
                      name,
                      host::join_host_path(folder.host_path, name),
                      name,
                      false,
                      program_kind::host,
                      std::move(refusal)};
}

}  // namespace

void set_search_path(std::string path) {
  search_path = std::move(path);
}

std::optional<program_file> find_host_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string wanted(name);
  if (wanted.find('/') != std::string::npos) {
    if (!wanted.starts_with('/') || wanted.ends_with('/')) return std::nullopt;
    // Its folder as a PATH folder is opened: onto the drive by the drive's
    // rule, else as the host follows it.
    path_folder_opening opening = open_path_folder(host::parent_host_folder(wanted));
    const std::string host_name = wanted.substr(wanted.rfind('/') + 1);
    if (opening.refused) return make_refused_search(host_name, *opening.refused);
    if (!opening.folder) return std::nullopt;
    return find_in_host_folder(*opening.folder, host_name);
  }
  for (const std::string& host_path : list_path_folders()) {
    path_folder_opening opening = open_path_folder(host_path);
    if (opening.refused) return make_refused_search(wanted, *opening.refused);
    if (!opening.folder) continue;
    if (auto found = find_in_host_folder(*opening.folder, wanted)) return found;
  }
  return std::nullopt;
}

program_kind classify_program(std::string_view name, std::string_view first_bytes) {
  if (first_bytes.starts_with("\x7f"
                              "ELF") ||
      first_bytes.starts_with("#!")) {
    return program_kind::host;
  }
  if (has_extension(name, ".EXE")) {
    const bool dos_header = first_bytes.starts_with("MZ") || first_bytes.starts_with("ZM");
    return dos_header ? program_kind::dos : program_kind::not_a_program;
  }
  if (has_extension(name, ".COM") || has_extension(name, ".BAT")) return program_kind::dos;
  return program_kind::not_a_program;
}

std::optional<program_file> find_program(std::string_view word) {
  const std::vector<std::string> candidates = list_candidate_names(word);
  for (const std::string& candidate : candidates) {
    if (auto found = find_on_drive(candidate)) return found;
  }
  return find_on_host_path(word, candidates);
}

host::refusal describe_program_refusal(const program_file& program) {
  const std::string why = program.refusal ? program.refusal->text : "";
  return host::refusal{host::show_host_text(program.host_path) + ": " + why};
}

void set_trusted_program_owner(unsigned owner) {
  trusted_owner = owner;
}

host::result<void> run_program_file(const program_file& program,
                                    const std::vector<std::string>& arguments,
                                    host::program_streams streams,
                                    const std::function<void()>& prepare_for_program) {
  host::program_start start;
  start.program_fd = program.file.get();
  start.words = {program.host_path};
  start.words.insert(start.words.end(), arguments.begin(), arguments.end());
  // A script's $0 is the descriptor it runs from: its path is told here.
  start.environment_changes = {std::string(program_path_variable) + "=" + program.host_path};
  start.folder_fd = current_folder_fd();
  start.streams = streams;
  // The program starts on a screen that shows what the console has drawn, and
  // the cursor where the console handed it over.
  return host::run_program(start, prepare_for_program);
}

}  // namespace dos
