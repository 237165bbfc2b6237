#include "dos/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  const int error = errno;
  if (write(report_fd, &error, sizeof error) < 0) {
  }
  _exit(127);
}

// --- Finding programs. ---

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

std::optional<program_file> find_on_drive(const std::string& candidate) {
  const std::optional<std::string> host_name = find_host_name(candidate);
  if (!host_name) return std::nullopt;
  auto opened = open_dos_file(candidate, posix::open_read);
  if (!opened) return std::nullopt;
  auto status = posix::status_of(opened->get());
  if (!status || !status->is_regular()) return std::nullopt;
  return program_file{std::move(*opened), candidate,
                      join_host_path(current_host_folder(), *host_name)};
}

// The first name of the folder that matches candidate case-insensitively, in
// byte order, so that the same folder always gives the same program.
std::optional<program_file> find_in_host_folder(const std::string& folder, int folder_fd,
                                                std::vector<std::string> names,
                                                const std::string& candidate) {
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (upper_case(name) != candidate) continue;
    auto opened = posix::open_at(folder_fd, name, posix::open_path);
    if (!opened) continue;
    auto status = posix::status_of(opened->get());
    if (status && status->is_regular()) {
      return program_file{std::move(*opened), name, join_host_path(folder, name)};
    }
  }
  return std::nullopt;
}

std::optional<program_file> find_on_host_path(const std::vector<std::string>& candidates) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // A relative entry would mean the host's working directory, which is no
    // folder of the drive's current directory.
    if (!folder.starts_with('/')) continue;
    auto folder_fd =
        posix::open_at(posix::at_working_directory, folder, posix::open_read | posix::open_folder);
    if (!folder_fd) continue;
    auto names = posix::read_folder_names(folder_fd->get());
    if (!names) continue;
    for (const std::string& candidate : candidates) {
      if (auto found = find_in_host_folder(folder, folder_fd->get(), *names, candidate)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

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
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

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

  become_subreaper();
  auto report = make_cloexec_pipe();
  if (!report) return host_error{report.error()};
  // The program starts on a screen that shows what the console has drawn, and
  // the cursor where the console handed it over.
  if (prepare_for_program) prepare_for_program();
  const pid_t child = fork_process();
  if (child == 0) {
    start_in_child(plan, streams, current_folder_fd(), report->write.get(), found);
  }
  if (child < 0) return last_host_error();
  report->write.reset();
  const int start_error = read_start_error(report->read.get());
  wait_for_all_children();
  if (start_error != 0) return host_error{start_error};
  return {};
}

}  // namespace dos
