#include "host/signals.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

#include "host/posix.h"
#include "host/result.h"

namespace host {

namespace {

// Every signal whose default action ends the program and that a user, a
// supervisor or a resource limit sends to a run; the faults of the program
// itself (SIGSEGV and the like) are left to their default and the sanitizers.
constexpr std::array<int, 9> termination_signals{SIGTERM, SIGHUP,  SIGUSR1,   SIGUSR2, SIGALRM,
                                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
constexpr std::array<int, 2> break_signals{SIGINT, SIGQUIT};
// SIGTSTP is caught; SIGCONT is watched. SIGTTIN and SIGTTOU keep their
// default: they stop only a run in the background, whose terminal is
// another job's and has nothing of ours to give back.
constexpr std::array<int, 2> stop_signals{SIGTSTP, SIGCONT};
// SIGPIPE ends a run as the signals above do when another process sends it;
// the kernel's, for a write of this process to a reader that went away, is
// let go, and the write fails with EPIPE.
constexpr std::array<int, 1> pipe_signal{SIGPIPE};

// A disposition found, while this program has put another in its place.
struct saved_disposition {
  struct sigaction action {};
  bool held = false;
};

template <std::size_t count>
using saved_dispositions = std::array<saved_disposition, count>;

saved_dispositions<termination_signals.size()> saved_termination;
saved_dispositions<break_signals.size()> saved_break;
saved_dispositions<stop_signals.size()> saved_stop;
saved_dispositions<pipe_signal.size()> saved_pipe;
void (*volatile give_back_hook)() = nullptr;
void (*volatile stop_give_back_hook)() = nullptr;
bool (*volatile take_again_hook)() = nullptr;

// Counted by the SIGCONT handler, with what its take_again answered, so that
// the SIGTSTP handler learns whether it was stopped and where it went on.
std::atomic<unsigned> continue_count = 0;
std::atomic<bool> taken_on_continue = true;
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler changes them");

// --- sigaction(2), raise(3), the signal mask and the pending signals,
// wrapped once (kill(2) is send_signal, below). The handlers and a child after fork use them: they
// are async-signal-safe and never interrupted.

// Sets the disposition of signal_number to *wanted (unless null), storing the
// one it had in *found (unless null). Async-signal-safe.
result<void> change_disposition(int signal_number, const struct sigaction* wanted,
                                struct sigaction* found) {
  if (::sigaction(signal_number, wanted, found) != 0) return last_host_error("sigaction");
  return {};
}

// pthread_sigmask(3): `how` (SIG_BLOCK, SIG_UNBLOCK, SIG_SETMASK) with
// `signals`, the mask in force before into *before (unless null).
result<void> change_signal_mask(int how, const sigset_t& signals, sigset_t* before = nullptr) {
  const int error = ::pthread_sigmask(how, &signals, before);
  if (error != 0) return host_error{error, "pthread_sigmask"};
  return {};
}

// Blocks `signals` in the calling thread for its lifetime, then puts back
// the mask in force before, however the work in between ends (a throw
// included); held is false, and nothing goes back, when the host refused.
// Async-signal-safe.
struct signals_held {
  explicit signals_held(const sigset_t& signals)
      : held(change_signal_mask(SIG_BLOCK, signals, &before).ok()) {}
  ~signals_held() {
    if (held) static_cast<void>(change_signal_mask(SIG_SETMASK, before));
  }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

  sigset_t before{};
  bool held = false;
};

// raise(3): sends signal_number to this thread.
result<void> raise_signal(int signal_number) {
  if (::raise(signal_number) != 0) return last_host_error("raise");
  return {};
}

// sigpending(2): the signals blocked and waiting for delivery.
result<sigset_t> read_pending_signals() {
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) != 0) return last_host_error("sigpending");
  return pending;
}

// A handler's action. While it runs, every signal this file catches is
// blocked, its own included; SIGCONT too unless block_continue is false.
struct sigaction make_action(void (*handler)(int), int flags, bool block_continue = true) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : termination_signals)
    sigaddset(&action.sa_mask, signal_number);
  sigaddset(&action.sa_mask, SIGPIPE);
  sigaddset(&action.sa_mask, SIGTSTP);
  if (block_continue) sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = flags;
  return action;
}

struct sigaction make_plain_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return action;
}

bool is_ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// Takes signal_number over with `action` unless it is held already or the
// run found it ignored (as under nohup, it stays ignored). One signal and its
// own saved entry, not an array and an index: g++ 12 merges the identical
// bodies of such a template for different array sizes and then warns of
// indexing past the smaller array.
void take_over(int signal_number, saved_disposition& saved, const struct sigaction& action) {
  if (saved.held) return;
  struct sigaction found {};
  if (!change_disposition(signal_number, nullptr, &found) || is_ignored(found)) return;
  if (change_disposition(signal_number, &action, &saved.action)) saved.held = true;
}

// Puts back every disposition held; one the host refused stays held.
template <std::size_t count>
void give_back_dispositions(const std::array<int, count>& signal_numbers,
                            saved_dispositions<count>& saved) {
  for (std::size_t i = 0; i < signal_numbers.size(); ++i) {
    if (!saved[i].held) continue;
    if (change_disposition(signal_numbers[i], &saved[i].action, nullptr)) saved[i].held = false;
  }
}

// The mask refuses only a wrong `how`, so there is nothing to check.
void change_blocking(int how, int signal_number) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  static_cast<void>(change_signal_mask(how, one));
}

void on_termination(int signal_number) {
  int saved_errno = errno;
  if (give_back_hook != nullptr) give_back_hook();
  // The handler was reset on entry (SA_RESETHAND); the signal, blocked while
  // the handler runs, is delivered again on return and ends the program.
  // raise refuses only a number that is no signal.
  static_cast<void>(raise_signal(signal_number));
  errno = saved_errno;
}

// Stops the program's process group as the terminal driver stops a job:
// signal_number goes to every process of the group, a shell script that
// started the program included (so the interactive shell sees the job stop,
// and its fg and bg continue it), and this process takes it unblocked, with
// the signal's default action. Returns once this process has been
// continued: true, or false when it did not stop (the run found the signal
// ignored, or the host discards it for an orphaned process group).
bool stop_by_default(int signal_number) {
  const unsigned before = continue_count;
  const struct sigaction default_action = make_plain_action(SIG_DFL);
  struct sigaction found {};
  if (!change_disposition(signal_number, nullptr, &found) || is_ignored(found)) return false;
  // Neither can fail for a signal whose disposition was just read.
  static_cast<void>(change_disposition(signal_number, &default_action, nullptr));
  change_blocking(SIG_UNBLOCK, signal_number);
  // Sent to the whole process group, this process included, as the terminal
  // driver sends the stop of Ctrl-Z to the whole job; delivered to this
  // process before the call returns: the stop. A host that refuses has
  // stopped nobody, which the count below tells.
  static_cast<void>(send_signal(0, signal_number));
  change_blocking(SIG_BLOCK, signal_number);
  static_cast<void>(change_disposition(signal_number, &found, nullptr));
  return continue_count != before;
}

// The ending signals catch_termination_signals and catch_pipe_signal took
// over: not one the run found ignored. Async-signal-safe.
sigset_t list_taken_termination_signals() {
  sigset_t taken;
  sigemptyset(&taken);
  for (std::size_t i = 0; i < termination_signals.size(); ++i) {
    if (saved_termination[i].held) sigaddset(&taken, termination_signals[i]);
  }
  if (saved_pipe[0].held) sigaddset(&taken, SIGPIPE);
  return taken;
}

// Whether a signal that ends the run (one taken over) waits, blocked by the
// handler that asks, for delivery. A signal the run found ignored is dropped
// on delivery and ends nothing. A SIGPIPE counts whoever sent it: only a
// write made while it is blocked, a handler's, could raise the kernel's.
bool ending_signal_pending() {
  const result<sigset_t> pending = read_pending_signals();
  if (!pending) return false;
  const sigset_t taken = list_taken_termination_signals();
  sigset_t both;
  sigandset(&both, &taken, &*pending);
  return sigisemptyset(&both) == 0;
}

// Runs work with SIGTTOU blocked, then puts the mask back: a terminal whose
// foreground another job has taken takes work's writes and mode changes
// instead of stopping this process. Async-signal-safe.
void run_with_terminal_stop_held(void (*work)()) {
  sigset_t terminal_stop;
  sigemptyset(&terminal_stop);
  sigaddset(&terminal_stop, SIGTTOU);
  const signals_held held(terminal_stop);
  work();
}

// An ending signal that came before the stop, while stopped or with the
// continue (a shell's kill sends SIGTERM, then SIGCONT) ends the run as it
// ends a running one: nothing stops or takes the terminal again, and the
// signal, delivered once this handler returns, gives back and ends it.
void on_stop(int signal_number) {
  int saved_errno = errno;
  if (stop_give_back_hook != nullptr) run_with_terminal_stop_held(stop_give_back_hook);
  bool stopped = !ending_signal_pending() && stop_by_default(signal_number);
  // Continued in the background, with the terminal another job's: stop
  // again, as a job that wants its terminal does, until it is ours.
  while (stopped && !taken_on_continue && !ending_signal_pending())
    stopped = stop_by_default(SIGTTOU);
  if (!stopped && !ending_signal_pending() && take_again_hook != nullptr) take_again_hook();
  errno = saved_errno;
}

void on_continue(int) {
  int saved_errno = errno;
  // A run about to end of a waiting signal leaves the terminal given back.
  taken_on_continue = !ending_signal_pending() && (take_again_hook == nullptr || take_again_hook());
  ++continue_count;
  errno = saved_errno;
}

// The kernel raises SIGPIPE for the write that fails with EPIPE as though
// the writing process had sent it with kill(2); a process sends SIGPIPE to
// itself nowhere else in this program.
bool is_own_write_failure(const siginfo_t& info) {
  return info.si_code == SI_USER && info.si_pid == posix::process_id();
}

// The kernel's SIGPIPE is let go. One sent by another process ends the run
// as SIGTERM would now: given back first while the termination signals are
// taken over, and then of SIGPIPE, delivered again once this handler has
// returned.
void on_pipe(int signal_number, siginfo_t* info, void*) {
  if (info != nullptr && is_own_write_failure(*info)) return;
  // Not reset on entry, as the kernel's must not be: reset here, and then
  // ended as by any ending signal. It cannot fail for a signal whose
  // handler runs, and a success leaves errno as it was.
  const struct sigaction default_action = make_plain_action(SIG_DFL);
  static_cast<void>(change_disposition(signal_number, &default_action, nullptr));
  on_termination(signal_number);
}

bool found_ignored(std::size_t index) {
  if (saved_break[index].held) return is_ignored(saved_break[index].action);
  struct sigaction now {};
  return change_disposition(break_signals[index], nullptr, &now) && is_ignored(now);
}

// Every signal handled here back to its default, in a child after fork: its
// handlers would act on this program's terminal and files. Async-signal-safe.
template <std::size_t count>
bool set_default_where_held(const std::array<int, count>& signal_numbers,
                            const saved_dispositions<count>& saved) {
  const struct sigaction default_action = make_plain_action(SIG_DFL);
  for (std::size_t i = 0; i < signal_numbers.size(); ++i) {
    if (saved[i].held && !change_disposition(signal_numbers[i], &default_action, nullptr)) {
      return false;
    }
  }
  return true;
}

}  // namespace

result<void> send_signal(int process_id, int signal_number) {
  if (::kill(process_id, signal_number) != 0) return last_host_error("kill");
  return {};
}

void catch_termination_signals(void (*give_back)()) {
  give_back_hook = give_back;
  const struct sigaction action = make_action(on_termination, SA_RESETHAND);
  for (std::size_t i = 0; i < termination_signals.size(); ++i)
    take_over(termination_signals[i], saved_termination[i], action);
}

void release_termination_signals() {
  give_back_dispositions(termination_signals, saved_termination);
  give_back_hook = nullptr;
}

void catch_pipe_signal() {
  // Read once here, so that the handler only looks it up.
  static_cast<void>(posix::process_id());
  struct sigaction action = make_action(nullptr, SA_SIGINFO | SA_RESTART);
  action.sa_sigaction = on_pipe;
  take_over(pipe_signal[0], saved_pipe[0], action);
}

void catch_stop_signals(void (*give_back)(), bool (*take_again)()) {
  stop_give_back_hook = give_back;
  take_again_hook = take_again;
  // SIGCONT stays open in the SIGTSTP handler: its handler must run while
  // that one waits in the stop.
  take_over(stop_signals[0], saved_stop[0], make_action(on_stop, SA_RESTART, false));
  take_over(stop_signals[1], saved_stop[1], make_action(on_continue, SA_RESTART));
}

void release_stop_signals() {
  give_back_dispositions(stop_signals, saved_stop);
}

void ignore_break_signals() {
  const struct sigaction ignore = make_plain_action(SIG_IGN);
  for (std::size_t i = 0; i < break_signals.size(); ++i) {
    if (saved_break[i].held) continue;
    if (change_disposition(break_signals[i], &ignore, &saved_break[i].action)) {
      saved_break[i].held = true;
    }
  }
}

void restore_break_signals() {
  give_back_dispositions(break_signals, saved_break);
}

break_handling find_break_handling() {
  return {found_ignored(0), found_ignored(1)};
}

bool set_child_break_handling(break_handling found) {
  const std::array<bool, 2> ignored{found.interrupt_ignored, found.quit_ignored};
  sigset_t unblocked;
  sigemptyset(&unblocked);
  for (std::size_t i = 0; i < break_signals.size(); ++i) {
    const struct sigaction action = make_plain_action(ignored[i] ? SIG_IGN : SIG_DFL);
    if (!change_disposition(break_signals[i], &action, nullptr)) return false;
    sigaddset(&unblocked, break_signals[i]);
  }
  if (!set_default_where_held(termination_signals, saved_termination) ||
      !set_default_where_held(stop_signals, saved_stop) ||
      !set_default_where_held(pipe_signal, saved_pipe)) {
    return false;
  }
  // Held back around a wait, they must reach the child's program all the same.
  for (const int signal_number : termination_signals)
    sigaddset(&unblocked, signal_number);
  sigaddset(&unblocked, SIGPIPE);
  const result<void> unblocked_now = change_signal_mask(SIG_UNBLOCK, unblocked);
  if (!unblocked_now) errno = unblocked_now.error();
  return unblocked_now.ok();
}

namespace {

// signalfd(2), close-on-exec and never waiting: readable while a signal of
// `signals` is pending.
result<int> open_signal_watch(const sigset_t& signals) {
  const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return last_host_error("signalfd");
  return fd;
}

}  // namespace

void run_with_ending_signals_held(const std::function<void(int watch_fd)>& work) {
  // A signal the run found ignored stays out: blocked, it would be kept
  // pending instead of thrown away, and end the wait for nothing.
  const sigset_t taken = list_taken_termination_signals();
  if (sigisemptyset(&taken) != 0) {
    work(-1);
    return;
  }
  // The mask goes back however work ends, a throw included, and only after
  // the watch is closed.
  const signals_held held(taken);
  if (!held.held) {
    work(-1);
    return;
  }
  const posix::owned_fd watch(open_signal_watch(taken).value_or(-1));
  work(watch.get());
}

unsigned count_continues() {
  return continue_count;
}

result<std::thread> start_thread_with_all_signals_blocked(std::function<void()> body) {
  sigset_t all;
  sigfillset(&all);
  // The mask goes back however the start ends, an allocation's throw included.
  const signals_held held(all);
  try {
    return std::thread(std::move(body));  // the thread inherits the mask in force here
  } catch (const std::system_error& failure) {
    return host_error{failure.code().value(), "pthread_create"};
  }
}

}  // namespace host
