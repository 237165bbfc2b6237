/*
 * Runs each case in a child process as a death test, because the signals are meant to kill it, and
 * judges by its exit status and standard error.
 */
#include "dos/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace dos {
namespace {

// Runs inside the signal handler, hence the bare write, which is async-signal-safe.
void say_given_back() {
  constexpr char text[] = "terminal given back\n";
  [[maybe_unused]] auto written = write(STDERR_FILENO, text, sizeof text - 1);
}

TEST(TerminationSignalsDeathTest, GiveBackThenDieOfTheSignal) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          catch_termination_signals(say_given_back);
          raise(signal_number);
          _exit(0);  // not reached when the signal ends the program
        },
        testing::KilledBySignal(signal_number), "terminal given back")
        << signal_number;
  }
}

// Exit code 7 shows that raise returned; the empty standard error shows that the give-back did not
// run.
TEST(TerminationSignalsDeathTest, IgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        catch_termination_signals(say_given_back);
        raise(SIGHUP);
        _exit(7);
      },
      testing::ExitedWithCode(7), "^$");
}

// The signal kills either way, so only the empty standard error shows the handler was gone.
TEST(TerminationSignalsDeathTest, ReleaseGivesBackTheDefault) {
  EXPECT_EXIT(
      {
        catch_termination_signals(say_given_back);
        release_termination_signals();
        raise(SIGTERM);
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "^$");
}

}  // namespace
}  // namespace dos
