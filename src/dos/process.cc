#include "dos/process.h"

#include <algorithm>
#include <utility>

#include "dos/dos_names.h"
#include "dos/drive.h"
#include "dos/name_characters.h"
#include "host/host_path.h"
#include "host/posix.h"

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

// A file named like a program that is a FIFO, socket or device: it is
// never opened for reading, and never runs.
program_file make_special_program_file(std::string name, std::string host_path,
                                       std::string host_name, bool on_drive) {
  return program_file{{},
                      std::move(name),
                      std::move(host_path),
                      std::move(host_name),
                      on_drive,
                      program_kind::not_a_program};
}

// A found entry held by an O_PATH descriptor, which neither waits nor reads:
// a program that may be run but not read is found all the same. A folder is
// none; a FIFO, socket or device is never opened for reading, and never runs.
std::optional<program_file> hold_program_file(host::posix::owned_fd found, std::string name,
                                              std::string host_path, std::string host_name,
                                              bool on_drive) {
  auto status = host::posix::status_of(found.get());
  if (!status || status->is_folder()) return std::nullopt;
  if (!status->is_regular()) {
    return make_special_program_file(std::move(name), std::move(host_path), std::move(host_name),
                                     on_drive);
  }
  const program_kind kind = judge_program_file(name, found.get());
  return program_file{std::move(found),     std::move(name), std::move(host_path),
                      std::move(host_name), on_drive,        kind};
}

std::optional<program_file> find_on_drive(const std::string& candidate) {
  auto location = locate_dos_file(candidate);
  if (!location || !location->host_name || location->is_folder) return std::nullopt;
  auto opened =
      open_on_drive(host::join_host_path(location->folder_host_path, *location->host_name),
                    host::posix::open_path);
  if (!opened) return std::nullopt;
  std::string host_path = host::join_host_path(current_host_folder(), *location->host_name);
  return hold_program_file(std::move(*opened), candidate, std::move(host_path),
                           *location->host_name, true);
}

// A folder of PATH, open. One that lies on the drive is searched through the
// drive, confined as every name there is: a link in it leads nowhere outside.
struct path_folder {
  std::string host_path;                // as PATH names it
  std::optional<std::string> on_drive;  // its host names below the drive folder
  host::posix::owned_fd fd;             // O_PATH handle
};

std::optional<path_folder> open_path_folder(const std::string& host_path) {
  path_folder folder{host_path, locate_host_folder_on_drive(host_path), {}};
  auto opened =
      folder.on_drive
          ? open_on_drive(*folder.on_drive, host::posix::open_path | host::posix::open_folder)
          : host::posix::open_at(host::posix::at_working_directory, host_path,
                                 host::posix::open_path | host::posix::open_folder);
  if (!opened) return std::nullopt;
  folder.fd = std::move(*opened);
  return folder;
}

host::result<host::posix::owned_fd> open_in_path_folder(const path_folder& folder,
                                                        const std::string& name,
                                                        host::posix::open_flags flags) {
  if (!folder.on_drive) return host::posix::open_at(folder.fd.get(), name, flags);
  return open_on_drive(host::join_host_path(*folder.on_drive, name), flags);
}

// The first name of the folder that matches candidate case-insensitively, in
// byte order, so that the same folder always gives the same program.
std::optional<program_file> find_in_path_folder(const path_folder& folder,
                                                std::vector<std::string> names,
                                                const std::string& candidate) {
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (upper_case(name) != candidate) continue;
    auto opened = open_in_path_folder(folder, name, host::posix::open_path);
    if (!opened) continue;
    std::string host_path = host::join_host_path(folder.host_path, name);
    if (auto found = hold_program_file(std::move(*opened), name, std::move(host_path), name, false))
      return found;
  }
  return std::nullopt;
}

// PATH as set_search_path was given it.
std::string search_path;

// The absolute folders of PATH, in order; a relative entry would mean the
// host's working directory, which is no folder of the drive's current one.
std::vector<std::string> list_path_folders() {
  std::vector<std::string> folders;
  std::string_view rest(search_path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.starts_with('/')) folders.push_back(std::move(folder));
  }
  return folders;
}

std::optional<program_file> find_on_host_path(const std::vector<std::string>& candidates) {
  for (const std::string& host_path : list_path_folders()) {
    std::optional<path_folder> folder = open_path_folder(host_path);
    if (!folder) continue;
    auto names = host::posix::read_folder_names(folder->fd.get());
    if (!names) continue;
    for (const std::string& candidate : candidates) {
      if (auto found = find_in_path_folder(*folder, *names, candidate)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

void set_search_path(std::string path) {
  search_path = std::move(path);
}

std::optional<program_file> find_host_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string wanted(name);
  auto hold_if_executable = [](host::result<host::posix::owned_fd> opened,
                               std::string host_path) -> std::optional<program_file> {
    if (!opened) return std::nullopt;
    auto status = host::posix::status_of(opened->get());
    if (!status || !status->is_regular() || (status->permissions & 0111) == 0) return std::nullopt;
    std::string host_name = host_path.substr(host_path.rfind('/') + 1);
    return program_file{std::move(*opened), host_name, std::move(host_path),
                        host_name,          false,     program_kind::host};
  };
  if (wanted.find('/') != std::string::npos) {
    if (!wanted.starts_with('/')) return std::nullopt;
    // A path into the drive is followed as every name there is; any other is
    // the setting's own, links and all.
    const std::string folder = host::parent_host_folder(wanted);
    const std::string host_name = wanted.substr(wanted.rfind('/') + 1);
    if (const std::optional<std::string> on_drive = locate_host_folder_on_drive(folder)) {
      return hold_if_executable(
          open_on_drive(host::join_host_path(*on_drive, host_name), host::posix::open_path),
          wanted);
    }
    return hold_if_executable(
        host::posix::open_at(host::posix::at_working_directory, wanted, host::posix::open_path),
        wanted);
  }
  for (const std::string& host_path : list_path_folders()) {
    std::optional<path_folder> folder = open_path_folder(host_path);
    if (!folder) continue;
    if (auto found =
            hold_if_executable(open_in_path_folder(*folder, wanted, host::posix::open_path),
                               host::join_host_path(host_path, wanted))) {
      return found;
    }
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
  return find_on_host_path(candidates);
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
