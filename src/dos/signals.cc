/*
 * Swaps the dispositions of two pairs of signals and remembers the ones it found, so that they can
 * be put back. Catching SIGTERM and SIGHUP or ignoring SIGINT and SIGQUIT fills a table whose held
 * flags tell the give-back step which entries to restore. The termination handler runs a caller's
 * hook and then lets the signal end the program. Other functions report or set how the break
 * signals are treated, and keep SIGPIPE blocked around a piece of work.
 */
#include "dos/signals.h"

#include <signal.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace dos {

namespace {

constexpr std::array<int, 2> termination_signals{SIGTERM, SIGHUP};
constexpr std::array<int, 2> break_signals{SIGINT, SIGQUIT};

// A disposition found, while this program has put another in its place.
struct saved_disposition {
  struct sigaction action {};
  // True only while action holds a disposition that still has to be put back.
  bool held = false;
};

using saved_dispositions = std::array<saved_disposition, 2>;

saved_dispositions saved_termination;
saved_dispositions saved_break;
void (*volatile give_back_hook)() = nullptr;

// --- sigaction(2), wrapped once. ---

// Sets the disposition of signal_number to *wanted (unless null), storing the
// one it had in *found (unless null). Async-signal-safe.
bool change_disposition(int signal_number, const struct sigaction* wanted,
                        struct sigaction* found) {
  return ::sigaction(signal_number, wanted, found) == 0;
}

struct sigaction make_action(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  return action;
}

// With SA_SIGINFO set the handler is in sa_sigaction, which may share storage with sa_handler, so
// the flag is tested first.
bool is_ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// Puts back every disposition held; one the host refused stays held.
void give_back_dispositions(const std::array<int, 2>& signal_numbers, saved_dispositions& saved) {
  for (std::size_t i = 0; i < signal_numbers.size(); ++i) {
    if (!saved[i].held) continue;
    if (change_disposition(signal_numbers[i], &saved[i].action, nullptr)) saved[i].held = false;
  }
}

void on_termination(int signal_number) {
  // The interrupted code may be about to read errno, so the handler leaves it as it was.
  int saved_errno = errno;
  if (give_back_hook != nullptr) give_back_hook();
  // The handler was reset on entry (SA_RESETHAND); the signal, blocked while
  // the handler runs, is delivered again on return and ends the program.
  raise(signal_number);
  errno = saved_errno;
}

bool found_ignored(std::size_t index) {
  // While held, the live disposition is this program's own SIG_IGN, so the answer comes from the
  // saved one. A failed query below counts as not ignored.
  if (saved_break[index].held) return is_ignored(saved_break[index].action);
  struct sigaction now {};
  return change_disposition(break_signals[index], nullptr, &now) && is_ignored(now);
}

}  // namespace

void catch_termination_signals(void (*give_back)()) {
  // Set before any handler is installed, since a signal may arrive right after sigaction.
  give_back_hook = give_back;
  const struct sigaction action = make_action(on_termination, SA_RESETHAND);
  for (std::size_t i = 0; i < termination_signals.size(); ++i) {
    // A second call must not save on_termination itself as the disposition found.
    if (saved_termination[i].held) continue;
    struct sigaction found {};
    if (!change_disposition(termination_signals[i], nullptr, &found)) continue;
    if (found.sa_handler == SIG_IGN) continue;  // as under nohup: stays ignored
    if (change_disposition(termination_signals[i], &action, &saved_termination[i].action)) {
      saved_termination[i].held = true;
    }
  }
}

void release_termination_signals() {
  give_back_dispositions(termination_signals, saved_termination);
}

void ignore_break_signals() {
  const struct sigaction ignore = make_action(SIG_IGN, 0);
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

// Ignored dispositions and the signal mask both survive exec, hence both are set. A failure
// returns at once and leaves earlier changes in place.
bool set_child_break_handling(break_handling found) {
  const std::array<bool, 2> ignored{found.interrupt_ignored, found.quit_ignored};
  sigset_t unblocked;
  sigemptyset(&unblocked);
  for (std::size_t i = 0; i < break_signals.size(); ++i) {
    const struct sigaction action = make_action(ignored[i] ? SIG_IGN : SIG_DFL, 0);
    if (!change_disposition(break_signals[i], &action, nullptr)) return false;
    sigaddset(&unblocked, break_signals[i]);
  }
  return ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr) == 0;
}

void run_with_pipe_signal_held(const std::function<void()>& work) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before) != 0) {
    work();
    return;
  }
  sigset_t pending_before;
  // Keeps the set valid even if sigpending fails.
  sigemptyset(&pending_before);
  ::sigpending(&pending_before);
  work();
  // A SIGPIPE raised by the work is still pending and would strike on unblocking, so it is taken
  // off first. One that was pending before belongs to someone else and stays.
  if (sigismember(&pending_before, SIGPIPE) == 0) {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace dos
