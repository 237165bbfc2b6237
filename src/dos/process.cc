#include "dos/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "dos/dos_names.h"
#include "dos/drive.h"
#include "dos/posix.h"
#include "dos/signals.h"

extern char** environ;

namespace dos {
namespace {

// --- The system calls of this file, each wrapped once. ---

void become_subreaper() {
  static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) == 0;
  (void)done;
}

struct pipe_ends {
  posix::owned_fd read;
  posix::owned_fd write;
};

result<pipe_ends> make_cloexec_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return last_host_error();
  return pipe_ends{posix::owned_fd(ends[0]), posix::owned_fd(ends[1])};
}

pid_t fork_process() {
  return fork();
}

// Reads the errno value a child sent before it could start its program; 0
// when the pipe closed without one (the program started).
int read_start_error(int fd) {
  int error = 0;
  auto count = posix::read_some(fd, std::span<char>(reinterpret_cast<char*>(&error), sizeof error));
  return count && *count == sizeof error ? error : 0;
}

// Waits until no child is left, orphans of the program included.
void wait_for_all_children() {
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

// A descriptor that becomes readable when the child ends; -1 where the
// kernel has no pidfd_open.
posix::owned_fd open_process_handle(pid_t child) {
  return posix::owned_fd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
}

// Whether child has ended, not reaping it.
bool has_ended(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// Waits up to limit_ms for child to end, not reaping it; true when it has.
// handle (pidfd) wakes at the end itself; without one, a look every 10 ms.
bool wait_for_end(pid_t child, int handle, long long limit_ms) {
  const long long deadline = posix::monotonic_ms() + limit_ms;
  for (;;) {
    const long long left = std::max(0LL, deadline - posix::monotonic_ms());
    if (handle >= 0) {
      pollfd entry{handle, POLLIN, 0};
      const int ready = poll(&entry, 1, static_cast<int>(left));
      if (ready >= 0) return ready > 0;
      if (errno != EINTR) handle = -1;
      continue;
    }
    if (has_ended(child)) return true;
    if (left == 0) return false;
    posix::sleep_ms(static_cast<int>(std::min(10LL, left)));
  }
}

command_end reap(pid_t child, bool timed_out) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  command_end end;
  end.timed_out = timed_out;
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

// Asked to end first, so that it can tidy up; killed when it will not.
constexpr long long grace_ms = 2000;

command_end wait_with_limit(pid_t child, long long limit_ms) {
  const posix::owned_fd handle = open_process_handle(child);
  if (wait_for_end(child, handle.get(), limit_ms)) return reap(child, false);
  kill(child, SIGTERM);
  if (!wait_for_end(child, handle.get(), grace_ms)) kill(child, SIGKILL);
  return reap(child, true);
}

// This program's environment with changes (NAME=value) in force.
std::vector<std::string> make_environment(const std::vector<std::string>& changes) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const std::string& c) {
      return name_of(c) == name_of(text);
    });
    if (!replaced) entries.emplace_back(text);
  }
  entries.insert(entries.end(), changes.begin(), changes.end());
  return entries;
}

std::vector<char*> make_pointer_list(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child starts, all made before fork: the child may not allocate.
struct start_plan {
  int program_fd = -1;
  char* const* argv = nullptr;
  // Host paths that may name the program, tried in order; nullptr for none.
  const char* paths[2] = {nullptr, nullptr};
  unsigned long long device = 0;  // of the program found
  unsigned long long inode = 0;
};

// Whether path, its last component not followed, is the file found. fstatat
// itself, not posix::status_of_entry: that one takes a std::string, and in
// the child only async-signal-safe calls are allowed.
bool names_found_file(const char* path, const start_plan& plan) {
  struct stat status {};
  return fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         static_cast<unsigned long long>(status.st_dev) == plan.device &&
         static_cast<unsigned long long>(status.st_ino) == plan.inode;
}

// In the child, after its program could not start: sends errno to the
// parent through report_fd and ends.
[[noreturn]] void report_start_failure(int report_fd) {
  const int error = errno;
  if (write(report_fd, &error, sizeof error) < 0) {
  }
  _exit(127);
}

// A child that was forked, and the errno value its start failed with (0
// when its program started).
struct started_child {
  pid_t pid = -1;
  int start_error = 0;
};

// Forks a child that runs start_in_child(report_fd), which must not return;
// waits until its program has started or failed to. before_fork (unless
// empty) runs just before the fork.
template <typename Start>
result<started_child> start_child(const std::function<void()>& before_fork, Start start_in_child) {
  become_subreaper();
  auto report = make_cloexec_pipe();
  if (!report) return host_error{report.error()};
  if (before_fork) before_fork();
  const pid_t child = fork_process();
  if (child == 0) start_in_child(report->write.get());
  if (child < 0) return last_host_error();
  report->write.reset();
  return started_child{child, read_start_error(report->read.get())};
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void start_in_child(const start_plan& plan, program_streams streams, int folder_fd,
                                 int report_fd, break_handling found) {
  bool ready = set_child_break_handling(found) && fchdir(folder_fd) == 0;
  if (ready && streams.input_fd >= 0) ready = dup2(streams.input_fd, STDIN_FILENO) >= 0;
  if (ready && streams.output_fd >= 0) ready = dup2(streams.output_fd, STDOUT_FILENO) >= 0;
  // By path, a script's interpreter gets that path as the script's name. The
  // descriptor stays close-on-exec here: the program has no use for it.
  for (const char* path : plan.paths) {
    if (ready && path != nullptr && names_found_file(path, plan)) {
      execveat(AT_FDCWD, path, plan.argv, environ, AT_SYMLINK_NOFOLLOW);
    }
  }
  // From the descriptor, a script's interpreter opens the program through
  // /dev/fd, so the descriptor must survive the exec.
  if (ready) ready = fcntl(plan.program_fd, F_SETFD, 0) == 0;
  if (ready) execveat(plan.program_fd, "", plan.argv, environ, AT_EMPTY_PATH);
  report_start_failure(report_fd);
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void start_command_in_child(const host_command& command, char* const* argv,
                                         char* const* envp, int report_fd, break_handling found,
                                         pid_t parent) {
  // Killed with us, a command we wait for (DOSBox over a program that waits
  // for a key) would otherwise run on with no one to stop it.
  bool ready = prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && getppid() == parent &&
               set_child_break_handling(found);
  const int streams[3] = {command.input_fd, command.output_fd, command.error_fd};
  for (int target = 0; target < 3; ++target) {
    if (ready && streams[target] >= 0) ready = dup2(streams[target], target) >= 0;
  }
  if (ready) execve(command.path.c_str(), argv, envp);
  report_start_failure(report_fd);
}

// --- Finding programs. ---

bool has_extension(std::string_view name, std::string_view extension) {
  return name.size() > extension.size() &&
         upper_case(name.substr(name.size() - extension.size())) == extension;
}

// Up to four bytes from the start of fd; "" when it cannot be read.
std::string read_first_bytes(int fd) {
  std::string bytes(4, '\0');
  auto count = posix::read_at(fd, 0, bytes);
  bytes.resize(count ? *count : 0);
  return bytes;
}

bool is_program_extension(std::string_view extension) {
  const std::string upper = upper_case(extension);
  return upper == "COM" || upper == "EXE" || upper == "BAT";
}

// The file names a command word may mean, in the order they are tried.
std::vector<std::string> list_candidate_names(std::string_view word) {
  if (word.empty() || word.find_first_of("\\/:*?") != std::string_view::npos) return {};
  const std::string upper = upper_case(word);
  const auto dot = upper.find('.');
  if (dot == std::string::npos) return {upper + ".COM", upper + ".EXE", upper + ".BAT"};
  if (dot == 0 || upper.find('.', dot + 1) != std::string::npos) return {};
  if (!is_program_extension(std::string_view(upper).substr(dot + 1))) return {};
  return {upper};
}

std::string join_host_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  return path.append(name);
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

std::optional<program_file> find_on_drive(const std::string& candidate) {
  const std::optional<std::string> host_name = find_host_name(candidate);
  if (!host_name) return std::nullopt;
  std::string host_path = join_host_path(current_host_folder(), *host_name);
  auto opened = open_dos_file(candidate, posix::open_read);
  if (!opened && opened.error() == posix::special_file_error) {
    return make_special_program_file(candidate, std::move(host_path), *host_name, true);
  }
  if (!opened) return std::nullopt;
  const program_kind kind = classify_program(candidate, read_first_bytes(opened->get()));
  return program_file{std::move(*opened), candidate, std::move(host_path), *host_name, true, kind};
}

// A folder of PATH, open. One that lies on the drive is searched through the
// drive, confined as every name there is: a link in it leads nowhere outside.
struct path_folder {
  std::string host_path;                // as PATH names it
  std::optional<std::string> on_drive;  // its host names below the drive folder
  posix::owned_fd fd;                   // O_PATH handle
};

std::optional<path_folder> open_path_folder(const std::string& host_path) {
  path_folder folder{host_path, locate_host_folder_on_drive(host_path), {}};
  auto opened = folder.on_drive
                    ? open_on_drive(*folder.on_drive, posix::open_path | posix::open_folder)
                    : posix::open_at(posix::at_working_directory, host_path,
                                     posix::open_path | posix::open_folder);
  if (!opened) return std::nullopt;
  folder.fd = std::move(*opened);
  return folder;
}

result<posix::owned_fd> open_in_path_folder(const path_folder& folder, const std::string& name,
                                            posix::open_flags flags) {
  if (!folder.on_drive) return posix::open_at(folder.fd.get(), name, flags);
  return open_on_drive(folder.on_drive->empty() ? name : *folder.on_drive + "/" + name, flags);
}

// The first bytes of the file found as name in folder, which found (an
// O_PATH descriptor) holds: read through a second descriptor, and only when
// both are the same file.
std::string read_first_bytes_of(const path_folder& folder, const std::string& name, int found) {
  auto readable = open_in_path_folder(folder, name, posix::open_read | posix::open_regular_only);
  if (!readable) return "";
  auto seen = posix::status_of(readable->get());
  auto held = posix::status_of(found);
  if (!seen || !held || seen->device != held->device || seen->inode != held->inode) return "";
  return read_first_bytes(readable->get());
}

// The first name of the folder that matches candidate case-insensitively, in
// byte order, so that the same folder always gives the same program. The
// file is held as an O_PATH descriptor, which neither waits nor reads: a
// program that may be run but not read still runs.
std::optional<program_file> find_in_path_folder(const path_folder& folder,
                                                std::vector<std::string> names,
                                                const std::string& candidate) {
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (upper_case(name) != candidate) continue;
    auto opened = open_in_path_folder(folder, name, posix::open_path);
    if (!opened) continue;
    auto status = posix::status_of(opened->get());
    if (!status || status->is_folder()) continue;
    std::string host_path = join_host_path(folder.host_path, name);
    if (!status->is_regular())
      return make_special_program_file(name, std::move(host_path), name, false);
    const program_kind kind =
        classify_program(name, read_first_bytes_of(folder, name, opened->get()));
    return program_file{std::move(*opened), name, std::move(host_path), name, false, kind};
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  auto opened = posix::open_at(posix::at_working_directory, path, posix::open_path);
  if (!opened) return false;
  auto status = posix::status_of(opened->get());
  return status && status->is_regular() && (status->permissions & 0111) != 0;
}

// The absolute folders of PATH, in order; a relative entry would mean the
// host's working directory, which is no folder of the drive's current one.
std::vector<std::string> list_path_folders() {
  std::vector<std::string> folders;
  const char* path = std::getenv("PATH");
  std::string_view rest(path == nullptr ? "" : path);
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
    auto names = posix::read_folder_names(folder->fd.get());
    if (!names) continue;
    for (const std::string& candidate : candidates) {
      if (auto found = find_in_path_folder(*folder, *names, candidate)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_host_executable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(std::string(name))) return std::string(name);
    return std::nullopt;
  }
  for (const std::string& folder : list_path_folders()) {
    std::string path = join_host_path(folder, name);
    if (is_executable_file(path)) return path;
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

result<void> run_program_file(const program_file& program,
                              const std::vector<std::string>& arguments, program_streams streams,
                              const std::function<void()>& prepare_for_program) {
  std::vector<std::string> words = {program.host_path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const std::vector<char*> argv = make_pointer_list(words);

  start_plan plan;
  plan.program_fd = program.file.get();
  plan.argv = argv.data();
  // Without the found file's identity no path can be checked: the descriptor only.
  std::optional<std::string> kernel_name;
  if (auto status = posix::status_of(program.file.get())) {
    plan.device = status->device;
    plan.inode = status->inode;
    plan.paths[0] = program.host_path.c_str();
    // A link on the way, or a folder moved since, makes host_path lead
    // elsewhere; the host's own name of the file still leads to it.
    if (auto named = posix::descriptor_path(program.file.get());
        named && *named != program.host_path) {
      kernel_name = std::move(*named);
      plan.paths[1] = kernel_name->c_str();
    }
  }

  // A run that began with Ctrl-C ignored (a background job) passes that on.
  const break_handling found = find_break_handling();

  // The program starts on a screen that shows what the console has drawn, and
  // the cursor where the console handed it over.
  const int folder_fd = current_folder_fd();
  const result<started_child> child = start_child(prepare_for_program, [&](int report_fd) {
    start_in_child(plan, streams, folder_fd, report_fd, found);
  });
  if (!child) return host_error{child.error()};
  wait_for_all_children();
  if (child->start_error != 0) return host_error{child->start_error};
  return {};
}

result<command_end> run_host_command(const host_command& command, long long limit_ms) {
  // Everything the child needs is made before fork: the child may not allocate.
  std::vector<std::string> words = {command.path};
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment = make_environment(command.environment_changes);
  const std::vector<char*> argv = make_pointer_list(words);
  const std::vector<char*> envp = make_pointer_list(environment);
  const break_handling found = find_break_handling();

  const pid_t parent = getpid();
  const result<started_child> child = start_child({}, [&](int report_fd) {
    start_command_in_child(command, argv.data(), envp.data(), report_fd, found, parent);
  });
  if (!child) return host_error{child.error()};
  const command_end end = wait_with_limit(child->pid, limit_ms);
  wait_for_all_children();
  if (child->start_error != 0) return host_error{child->start_error};
  return end;
}

}  // namespace dos
