#include "host/spawn.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <span>

#include "host/interrupted.h"
#include "host/posix.h"
#include "host/signals.h"

extern char** environ;

namespace host {
namespace {

// --- The process calls, each wrapped once. Those a child makes between
// fork and exec are async-signal-safe and allocate nothing; of these only
// dup2 can be cut short by a signal, and it is retried.

// prctl(2) with one value, as PR_SET_CHILD_SUBREAPER and PR_SET_PDEATHSIG take.
result<void> set_process_option(int option, unsigned long value) {
  if (::prctl(option, value, 0UL, 0UL, 0UL) != 0) return last_host_error();
  return {};
}

struct pipe_ends {
  posix::owned_fd read;
  posix::owned_fd write;
};

// pipe2(2), both ends close-on-exec.
result<pipe_ends> make_cloexec_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_host_error();
  return pipe_ends{posix::owned_fd(ends[0]), posix::owned_fd(ends[1])};
}

// fork(2): 0 in the child, the child's id in the parent.
result<pid_t> fork_process() {
  const pid_t child = ::fork();
  if (child < 0) return last_host_error();
  return child;
}

// getppid(2), which cannot fail.
pid_t parent_process_id() {
  return ::getppid();
}

// fchdir(2).
result<void> change_directory_to(int folder_fd) {
  if (::fchdir(folder_fd) != 0) return last_host_error();
  return {};
}

// dup2(2): fd also as target.
result<void> duplicate_onto(int fd, int target) {
  if (retry_interrupted([&] { return ::dup2(fd, target); }) < 0) return last_host_error();
  return {};
}

// fcntl(2) F_SETFD 0: fd stays open in the program that replaces this one.
result<void> keep_open_on_exec(int fd) {
  if (::fcntl(fd, F_SETFD, 0) != 0) return last_host_error();
  return {};
}

// execve(2) and execveat(2): return only when the program could not start.
result<void> replace_program(const char* path, char* const* argv, char* const* envp) {
  ::execve(path, argv, envp);
  return last_host_error();
}

result<void> replace_program_at(int folder_fd, const char* path, char* const* argv,
                                char* const* envp, int flags) {
  ::execveat(folder_fd, path, argv, envp, flags);
  return last_host_error();
}

// _exit(2): ends the child at once, running nothing of this program's.
[[noreturn]] void end_child(int status) {
  ::_exit(status);
}

void become_subreaper() {
  static const bool done = set_process_option(PR_SET_CHILD_SUBREAPER, 1UL).ok();
  (void)done;
}

// Reads the errno value a child sent before it could start its program; 0
// when the pipe closed without one (the program started).
int read_start_error(int fd) {
  int error = 0;
  auto count = posix::read_some(fd, std::span<char>(reinterpret_cast<char*>(&error), sizeof error));
  return count && *count == sizeof error ? error : 0;
}

// waitpid(2), wrapped once: waits until the child `which` (-1: any child)
// has ended and reaps it. ECHILD when there is no such child left.
struct child_end {
  pid_t pid = -1;
  int status = 0;  // as waitpid gives it
};

result<child_end> wait_for_child(pid_t which) {
  int status = 0;
  const pid_t ended = retry_interrupted([&] { return ::waitpid(which, &status, 0); });
  if (ended < 0) return last_host_error();
  return child_end{ended, status};
}

// kill(2), wrapped once.
result<void> send_signal(pid_t process, int signal_number) {
  if (::kill(process, signal_number) != 0) return last_host_error();
  return {};
}

// Waits until no child is left, orphans of the program included.
void wait_for_all_children() {
  while (wait_for_child(-1).ok()) {
  }
}

// pidfd_open(2): a descriptor that becomes readable when the child ends;
// ENOSYS where the kernel has none.
result<posix::owned_fd> open_process_handle(pid_t child) {
  const long fd = ::syscall(SYS_pidfd_open, child, 0);
  if (fd < 0) return last_host_error();
  return posix::owned_fd(static_cast<int>(fd));
}

// waitid(2) without waiting: whether child has ended, not reaping it.
result<bool> has_ended(pid_t child) {
  siginfo_t info{};
  if (retry_interrupted([&] {
        return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
      }) != 0) {
    return last_host_error();
  }
  return info.si_pid == child;
}

// Waits up to limit_ms for child to end, not reaping it; true when it has.
// handle (pidfd) wakes at the end itself; without one, a look every 10 ms.
bool wait_for_end(pid_t child, int handle, long long limit_ms) {
  const long long deadline = posix::monotonic_ms() + limit_ms;
  for (;;) {
    const long long left = std::max(0LL, deadline - posix::monotonic_ms());
    if (handle >= 0) {
      const result<bool> ended = posix::wait_for_input(handle, static_cast<int>(left));
      if (ended) return *ended;
      handle = -1;  // a handle that cannot be waited on: look instead
      continue;
    }
    // A look the host refuses counts as "not yet": the limit still ends the wait.
    if (has_ended(child).value_or(false)) return true;
    if (left == 0) return false;
    posix::sleep_ms(static_cast<int>(std::min(10LL, left)));
  }
}

command_end reap(pid_t child, bool timed_out) {
  // Our own unreaped child can always be waited for; should the host refuse,
  // the end counts as an exit with status 0, as nothing tells otherwise.
  const result<child_end> ended = wait_for_child(child);
  const int status = ended ? ended->status : 0;
  command_end end;
  end.timed_out = timed_out;
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

// Asked to end first, so that it can tidy up; killed when it will not.
constexpr long long grace_ms = 2000;

command_end wait_with_limit(pid_t child, long long limit_ms) {
  // Without a handle (-1) the wait looks for the end instead.
  const result<posix::owned_fd> opened = open_process_handle(child);
  const int handle = opened ? opened->get() : -1;
  if (wait_for_end(child, handle, limit_ms)) return reap(child, false);
  // A child not yet reaped can be signalled even once it has ended; a
  // refusal leaves only the wait, which follows either way.
  static_cast<void>(send_signal(child, SIGTERM));
  if (!wait_for_end(child, handle, grace_ms)) static_cast<void>(send_signal(child, SIGKILL));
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
  // Host paths that may name the program, tried in order, ending in nullptr;
  // none when the file's identity is unknown and no path can be checked.
  std::vector<const char*> paths;
  unsigned long long device = 0;  // of the program found
  unsigned long long inode = 0;
};

// Whether path, its last component not followed, is the file found. The
// const char* status_of_entry: in the child nothing may allocate.
bool names_found_file(const char* path, const start_plan& plan) {
  const result<posix::file_status> status = posix::status_of_entry(AT_FDCWD, path);
  return status && status->device == plan.device && status->inode == plan.inode;
}

// In the child, after its program could not start: sends errno to the
// parent through report_fd and ends.
[[noreturn]] void report_start_failure(int report_fd) {
  const int error = errno;
  // A report that cannot be sent leaves the parent an exit of status 127.
  static_cast<void>(posix::write_all(
      report_fd, std::string_view(reinterpret_cast<const char*>(&error), sizeof error)));
  end_child(127);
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
  const result<pid_t> child = fork_process();
  if (!child) return host_error{child.error()};
  if (*child == 0) start_in_child(report->write.get());
  report->write.reset();
  return started_child{*child, read_start_error(report->read.get())};
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void start_in_child(const start_plan& plan, const program_streams& streams,
                                 int folder_fd, int report_fd, break_handling found) {
  bool ready = set_child_break_handling(found) && change_directory_to(folder_fd).ok();
  if (ready && streams.input_fd >= 0) {
    ready = duplicate_onto(streams.input_fd, posix::standard_input).ok();
  }
  if (ready && streams.output_fd >= 0) {
    ready = duplicate_onto(streams.output_fd, posix::standard_output).ok();
  }
  // By path, a script's interpreter gets that path as the script's name. The
  // descriptor stays close-on-exec here: the program has no use for it.
  for (const char* path : plan.paths) {
    if (ready && names_found_file(path, plan)) {
      static_cast<void>(
          replace_program_at(AT_FDCWD, path, plan.argv, environ, AT_SYMLINK_NOFOLLOW));
    }
  }
  // From the descriptor, a script's interpreter opens the program through
  // /dev/fd, so the descriptor must survive the exec.
  if (ready) ready = keep_open_on_exec(plan.program_fd).ok();
  if (ready) {
    static_cast<void>(replace_program_at(plan.program_fd, "", plan.argv, environ, AT_EMPTY_PATH));
  }
  report_start_failure(report_fd);
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void start_command_in_child(const host_command& command, char* const* argv,
                                         char* const* envp, int report_fd, break_handling found,
                                         pid_t parent) {
  // Killed with us, a command we wait for (DOSBox over a program that waits
  // for a key) would otherwise run on with no one to stop it.
  bool ready = set_process_option(PR_SET_PDEATHSIG, SIGTERM).ok() &&
               parent_process_id() == parent && set_child_break_handling(found);
  const int streams[3] = {command.input_fd, command.output_fd, command.error_fd};
  for (int target = 0; target < 3; ++target) {
    if (ready && streams[target] >= 0) ready = duplicate_onto(streams[target], target).ok();
  }
  if (ready) static_cast<void>(replace_program(command.path.c_str(), argv, envp));
  report_start_failure(report_fd);
}

}  // namespace

result<void> run_program(const program_start& start, const std::function<void()>& before_start) {
  std::vector<std::string> words = start.words;
  const std::vector<char*> argv = make_pointer_list(words);

  start_plan plan;
  plan.program_fd = start.program_fd;
  plan.argv = argv.data();
  // Without the found file's identity no path can be checked: the descriptor only.
  if (auto status = posix::status_of(start.program_fd)) {
    plan.device = status->device;
    plan.inode = status->inode;
    for (const std::string& path : start.paths)
      plan.paths.push_back(path.c_str());
  }

  // A run that began with Ctrl-C ignored (a background job) passes that on.
  const break_handling found = find_break_handling();
  const result<started_child> child = start_child(before_start, [&](int report_fd) {
    start_in_child(plan, start.streams, start.folder_fd, report_fd, found);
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

  const pid_t parent = posix::process_id();
  const result<started_child> child = start_child({}, [&](int report_fd) {
    start_command_in_child(command, argv.data(), envp.data(), report_fd, found, parent);
  });
  if (!child) return host_error{child.error()};
  const command_end end = wait_with_limit(child->pid, limit_ms);
  wait_for_all_children();
  if (child->start_error != 0) return host_error{child->start_error};
  return end;
}

}  // namespace host
