#include "host/spawn.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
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

// prctl(2) with one value, as PR_SET_PDEATHSIG takes.
result<void> set_process_option(int option, unsigned long value) {
  if (::prctl(option, value, 0UL, 0UL, 0UL) != 0) return last_host_error("prctl");
  return {};
}

struct pipe_ends {
  posix::owned_fd read;
  posix::owned_fd write;
};

// pipe2(2), both ends close-on-exec.
result<pipe_ends> make_cloexec_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_host_error("pipe2");
  return pipe_ends{posix::owned_fd(ends[0]), posix::owned_fd(ends[1])};
}

// fork(2): 0 in the child, the child's id in the parent.
result<pid_t> fork_process() {
  const pid_t child = ::fork();
  if (child < 0) return last_host_error("fork");
  return child;
}

// getppid(2), which cannot fail.
pid_t parent_process_id() {
  return ::getppid();
}

// fchdir(2).
result<void> change_directory_to(int folder_fd) {
  if (::fchdir(folder_fd) != 0) return last_host_error("fchdir");
  return {};
}

// dup2(2): fd also as target.
result<void> duplicate_onto(int fd, int target) {
  if (retry_interrupted([&] { return ::dup2(fd, target); }) < 0) return last_host_error("dup2");
  return {};
}

// execveat(2) of the file fd refers to: returns only when it could not start.
result<void> replace_program_from(int fd, char* const* argv, char* const* envp) {
  ::execveat(fd, "", argv, envp, AT_EMPTY_PATH);
  return last_host_error("execveat");
}

// _exit(2): ends the child at once, running nothing of this program's.
[[noreturn]] void end_child(int status) {
  ::_exit(status);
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
  if (ended < 0) return last_host_error("waitpid");
  return child_end{ended, status};
}

// pidfd_open(2): a descriptor that becomes readable when the child ends;
// ENOSYS where the kernel has none.
result<posix::owned_fd> open_process_handle(pid_t child) {
  const long fd = ::syscall(SYS_pidfd_open, child, 0);
  if (fd < 0) return last_host_error("pidfd_open");
  return posix::owned_fd(static_cast<int>(fd));
}

// waitid(2) without waiting: whether child has ended, not reaping it.
result<bool> has_ended(pid_t child) {
  siginfo_t info{};
  if (retry_interrupted([&] {
        return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
      }) != 0) {
    return last_host_error("waitid");
  }
  return info.si_pid == child;
}

// How a wait for a child ended.
enum class wait_end { child_ended, time_up, run_ending };

// Waits up to limit_ms for child to end, not reaping it, or until
// ending_watch (unless -1) is readable. handle (pidfd) wakes at the end
// itself; without one, a look every 10 ms.
wait_end wait_for_end(pid_t child, int handle, int ending_watch, long long limit_ms) {
  const long long deadline = posix::monotonic_ms() + limit_ms;
  for (;;) {
    const long long left = std::max(0LL, deadline - posix::monotonic_ms());
    const long long slice = handle >= 0 ? left : std::min(10LL, left);
    const result<std::optional<int>> ready =
        posix::wait_for_input_on_either(handle, ending_watch, static_cast<int>(slice));
    if (!ready) {
      // Descriptors that cannot be waited on: look instead, and let the
      // limit end the wait.
      handle = -1;
      ending_watch = -1;
      continue;
    }
    if (*ready == 1) return wait_end::run_ending;
    if (*ready == 0) return wait_end::child_ended;
    // A look the host refuses counts as "not yet": the limit still ends the wait.
    if (handle < 0 && has_ended(child).value_or(false)) return wait_end::child_ended;
    if (left == 0) return wait_end::time_up;
  }
}

command_end reap(pid_t child, wait_end why) {
  // Our own unreaped child can always be waited for; should the host refuse,
  // the end counts as an exit with status 0, as nothing tells otherwise.
  const result<child_end> ended = wait_for_child(child);
  const int status = ended ? ended->status : 0;
  command_end end;
  end.timed_out = why == wait_end::time_up;
  end.stopped_to_end = why == wait_end::run_ending;
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

// Asked to end first, so that it can tidy up; killed when it will not.
constexpr long long grace_ms = 2000;

command_end wait_with_limit(pid_t child, int ending_watch, long long limit_ms) {
  // Without a handle (-1) the wait looks for the end instead.
  const result<posix::owned_fd> opened = open_process_handle(child);
  const int handle = opened ? opened->get() : -1;
  const wait_end why = wait_for_end(child, handle, ending_watch, limit_ms);
  if (why == wait_end::child_ended) return reap(child, why);
  // A child not yet reaped can be signalled even once it has ended; a
  // refusal leaves only the wait, which follows either way.
  static_cast<void>(send_signal(child, SIGTERM));
  if (wait_for_end(child, handle, -1, grace_ms) != wait_end::child_ended)
    static_cast<void>(send_signal(child, SIGKILL));
  return reap(child, why);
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

// In the child: starts the program from its descriptor. It stays
// close-on-exec for a program that runs without it; a script's interpreter
// opens the script through /dev/fd, which the host refuses (ENOENT) while
// the descriptor would close, so for one it is left open and the start made
// again. Returns only when the program could not start, with errno set.
void start_from_descriptor(int program_fd, char* const* argv, char* const* envp) {
  const result<void> started = replace_program_from(program_fd, argv, envp);
  if (started.error() != ENOENT || !posix::keep_open_on_exec(program_fd)) return;
  static_cast<void>(replace_program_from(program_fd, argv, envp));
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
  auto report = make_cloexec_pipe();
  if (!report) return report.failure();
  if (before_fork) before_fork();
  const result<pid_t> child = fork_process();
  if (!child) return child.failure();
  if (*child == 0) start_in_child(report->write.get());
  report->write.reset();
  return started_child{*child, read_start_error(report->read.get())};
}

// Everything a child needs, made before fork: the child may not allocate.
struct start_plan {
  std::vector<std::string> words;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

start_plan make_start_plan(std::vector<std::string> words,
                           const std::vector<std::string>& environment_changes) {
  start_plan plan{std::move(words), make_environment(environment_changes), {}, {}};
  plan.argv = make_pointer_list(plan.words);
  plan.envp = make_pointer_list(plan.environment);
  return plan;
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void start_in_child(const program_start& start, const start_plan& plan, int report_fd,
                                 break_handling found) {
  bool ready = set_child_break_handling(found) && change_directory_to(start.folder_fd).ok();
  if (ready && start.streams.input_fd >= 0) {
    ready = duplicate_onto(start.streams.input_fd, posix::standard_input).ok();
  }
  if (ready && start.streams.output_fd >= 0) {
    ready = duplicate_onto(start.streams.output_fd, posix::standard_output).ok();
  }
  if (ready) start_from_descriptor(start.program_fd, plan.argv.data(), plan.envp.data());
  report_start_failure(report_fd);
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void start_command_in_child(const host_command& command, const start_plan& plan,
                                         int report_fd, break_handling found, pid_t parent) {
  // Killed with us, a command we wait for (DOSBox over a program that waits
  // for a key) would otherwise run on with no one to stop it.
  bool ready = set_process_option(PR_SET_PDEATHSIG, SIGTERM).ok() &&
               parent_process_id() == parent && set_child_break_handling(found);
  const int streams[3] = {command.input_fd, command.output_fd, command.error_fd};
  for (int target = 0; target < 3; ++target) {
    if (ready && streams[target] >= 0) ready = duplicate_onto(streams[target], target).ok();
  }
  if (ready && command.kept_fd >= 0) ready = posix::keep_open_on_exec(command.kept_fd).ok();
  if (ready) start_from_descriptor(command.program_fd, plan.argv.data(), plan.envp.data());
  report_start_failure(report_fd);
}

}  // namespace

result<void> run_program(const program_start& start, const std::function<void()>& before_start) {
  const start_plan plan = make_start_plan(start.words, start.environment_changes);
  // A run that began with Ctrl-C ignored (a background job) passes that on.
  const break_handling found = find_break_handling();
  const result<started_child> child = start_child(
      before_start, [&](int report_fd) { start_in_child(start, plan, report_fd, found); });
  if (!child) return child.failure();
  // Its end only: a daemon it left behind, holding no descriptor of ours
  // that matters, runs on as it would after a shell's command.
  static_cast<void>(wait_for_child(child->pid));
  if (child->start_error != 0) return host_error{child->start_error, "execveat"};
  return {};
}

result<command_end> run_host_command(const host_command& command, long long limit_ms) {
  std::vector<std::string> words = {command.name};
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  const start_plan plan = make_start_plan(std::move(words), command.environment_changes);
  const break_handling found = find_break_handling();
  const pid_t parent = posix::process_id();
  const result<started_child> child = start_child(
      {}, [&](int report_fd) { start_command_in_child(command, plan, report_fd, found, parent); });
  if (!child) return child.failure();
  const command_end end = wait_with_limit(child->pid, command.ending_watch_fd, limit_ms);
  if (child->start_error != 0) return host_error{child->start_error, "execveat"};
  return end;
}

bool process_exists(long long process_id) {
  // 0 and negative ids would name process groups; none above pid_t's range exists.
  if (process_id <= 0 || process_id > std::numeric_limits<pid_t>::max()) return true;
  const result<void> sent = send_signal(static_cast<int>(process_id), 0);
  return sent || sent.error() != ESRCH;
}

}  // namespace host
