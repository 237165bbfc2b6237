#include "dos/termination_signals.h"

#include <signal.h>

#include <array>
#include <cerrno>

namespace dos {

namespace {

constexpr std::array<int, 2> termination_signals{SIGTERM, SIGHUP};

struct saved_disposition {
  struct sigaction action {};
  bool caught = false;
};

std::array<saved_disposition, termination_signals.size()> saved;
void (*volatile give_back_hook)() = nullptr;

void on_termination(int signal_number) {
  int saved_errno = errno;
  if (give_back_hook != nullptr) give_back_hook();
  // The handler was reset on entry (SA_RESETHAND); the signal, blocked while
  // the handler runs, is delivered again on return and ends the program.
  raise(signal_number);
  errno = saved_errno;
}

}  // namespace

void catch_termination_signals(void (*give_back)()) {
  give_back_hook = give_back;
  for (std::size_t i = 0; i < termination_signals.size(); ++i) {
    if (saved[i].caught) continue;
    struct sigaction found {};
    if (sigaction(termination_signals[i], nullptr, &found) != 0) continue;
    if (found.sa_handler == SIG_IGN) continue;  // as under nohup: stays ignored
    struct sigaction action {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    if (sigaction(termination_signals[i], &action, &saved[i].action) == 0) saved[i].caught = true;
  }
}

void release_termination_signals() {
  for (std::size_t i = 0; i < termination_signals.size(); ++i) {
    if (!saved[i].caught) continue;
    sigaction(termination_signals[i], &saved[i].action, nullptr);
    saved[i].caught = false;
  }
}

}  // namespace dos
