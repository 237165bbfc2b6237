// What Ctrl-C and Ctrl-\ (SIGINT, SIGQUIT) are set to do in this process, for
// tests of how the program hands them on to the programs it starts.
#pragma once

#include <signal.h>

#include <cerrno>
#include <system_error>

namespace quendar_test {

enum class signal_action { default_action, ignored, handled };

struct break_actions {
  signal_action interrupt;  // SIGINT
  signal_action quit;       // SIGQUIT
};

// The actions SIGINT and SIGQUIT have now; a failure throws.
inline break_actions current_break_actions() {
  const auto action_of = [](int signal_number) {
    struct sigaction found {};
    if (sigaction(signal_number, nullptr, &found) != 0) {
      throw std::system_error(errno, std::generic_category(), "sigaction");
    }
    if (found.sa_handler == SIG_DFL) return signal_action::default_action;
    return found.sa_handler == SIG_IGN ? signal_action::ignored : signal_action::handled;
  };
  return {action_of(SIGINT), action_of(SIGQUIT)};
}

// The bits of SIGINT and SIGQUIT in a signal mask as /proc/PID/status shows it.
inline unsigned long long break_signal_bits() {
  return (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1));
}

// Gives SIGINT and SIGQUIT their default action for as long as it lives,
// then the actions found (a test runner may start the suite with them
// ignored). A failure to set them throws.
class scoped_default_break_actions {
 public:
  scoped_default_break_actions() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    if (sigaction(SIGINT, &default_action, &found_interrupt_) != 0 ||
        sigaction(SIGQUIT, &default_action, &found_quit_) != 0) {
      throw std::system_error(errno, std::generic_category(), "sigaction");
    }
  }
  ~scoped_default_break_actions() {
    sigaction(SIGINT, &found_interrupt_, nullptr);
    sigaction(SIGQUIT, &found_quit_, nullptr);
  }
  scoped_default_break_actions(const scoped_default_break_actions&) = delete;
  scoped_default_break_actions& operator=(const scoped_default_break_actions&) = delete;

 private:
  struct sigaction found_interrupt_ {};
  struct sigaction found_quit_ {};
};

}  // namespace quendar_test
