#include "host/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "support/ordinary_user.h"

namespace host {
namespace {

void say_given_back() {
  constexpr char text[] = "terminal given back\n";
  [[maybe_unused]] auto written = write(STDERR_FILENO, text, sizeof text - 1);
}

// Every signal whose default ends a process and that others send to a run.
constexpr int ending_signals[] = {SIGTERM, SIGHUP,  SIGUSR1,   SIGUSR2, SIGALRM,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPIPE};

void forbid_core_dumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

TEST(termination_signals_DeathTest, give_back_then_die_of_the_signal) {
  for (int signal_number : ending_signals) {
    EXPECT_EXIT(
        {
          forbid_core_dumps();
          catch_termination_signals(say_given_back);
          catch_pipe_signal();
          raise(signal_number);
          _exit(0);  // not reached when the signal ends the program
        },
        testing::KilledBySignal(signal_number), "terminal given back")
        << signal_number;
  }
}

TEST(termination_signals_DeathTest, ignored_signal_stays_ignored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        catch_termination_signals(say_given_back);
        raise(SIGHUP);
        _exit(7);
      },
      testing::ExitedWithCode(7), "^$");
}

// The stop and continue hooks of a child, in the order they ran, through a
// pipe: "G" gave back, "T" took again, "B" found itself in the background
// (take_again answered false), "E" went on after the stop.
int hook_report_fd = -1;
int background_answers_left = 0;

void report(char what) {
  [[maybe_unused]] auto written = write(hook_report_fd, &what, 1);
}

void report_given_back() {
  report('G');
}

bool report_taken_again() {
  if (background_answers_left > 0) {
    --background_answers_left;
    report('B');
    return false;
  }
  report('T');
  return true;
}

// Waits up to 10 s for the child to stop or end; its status.
int wait_for_stop_or_end(pid_t child) {
  int status = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    if (waitpid(child, &status, WUNTRACED | WNOHANG) == child) return status;
    usleep(10'000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}

std::string read_reports(int fd) {
  std::string text;
  char buffer[16];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// The stop signal a process stopped with, or 0 when it has not stopped
// within about ms milliseconds; it is left as it is.
int stop_within(pid_t process, int ms) {
  int status = 0;
  for (int waited = 0; waited < ms; waited += 10) {
    if (waitpid(process, &status, WUNTRACED | WNOHANG) == process && WIFSTOPPED(status))
      return WSTOPSIG(status);
    usleep(10'000);
  }
  return 0;
}

void end_and_reap(pid_t process) {
  kill(process, SIGKILL);
  waitpid(process, nullptr, 0);
}

// A process that only waits, with every signal at its default, as the
// leader of a process group of its own (a job's shell script that started
// the run, or the like); ended with the scope. None (pid -1) when not wanted.
struct group_partner {
  pid_t pid = -1;
  explicit group_partner(bool wanted) {
    if (!wanted) return;
    pid = fork();
    if (pid == 0) {
      for (;;)
        pause();
    }
    // Both sides set the group, so that it is there before the run joins it.
    if (pid > 0) setpgid(pid, pid);
  }
  group_partner(const group_partner&) = delete;
  group_partner& operator=(const group_partner&) = delete;
  ~group_partner() {
    if (pid > 0) end_and_reap(pid);
  }
};

// A job as a shell starts it: a process group of its own whose parent is in
// another group of the same session, so a stop signal stops it. Its leader
// is a partner that only waits, as a shell script that started the run
// does; the run's own stops must stop it too, or the shell takes the job
// for running. SIGTSTP comes to the run alone (kill(1) of its process id).
// Each continue of the group (fg, bg) while take_again says "background"
// stops it again by SIGTTOU, as a job continued with bg that wants its
// terminal. Orphaned (a session of its own, as under cron or setsid), the
// kernel discards the stop: the terminal is taken again at once.
TEST(stop_signals, give_back_stop_the_process_group_and_take_again_once_continued) {
  struct stop_case {
    int background_continues;
    bool orphaned;
  };
  for (const stop_case c : {stop_case{0, false}, stop_case{2, false}, stop_case{0, true}}) {
    SCOPED_TRACE(testing::Message() << c.background_continues << " continues in the background"
                                    << (c.orphaned ? ", orphaned" : ""));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    const group_partner group(!c.orphaned);
    const pid_t partner = group.pid;
    ASSERT_TRUE(c.orphaned || partner > 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.orphaned) {
        setsid();
      } else {
        setpgid(0, partner);
      }
      hook_report_fd = ends[1];
      background_answers_left = c.background_continues;
      catch_stop_signals(report_given_back, report_taken_again);
      raise(SIGTSTP);
      report('E');
      _exit(0);
    }
    close(ends[1]);
    std::vector<int> stops;
    std::vector<int> partner_stops;
    int status = 0;
    for (status = wait_for_stop_or_end(child); WIFSTOPPED(status);
         status = wait_for_stop_or_end(child)) {
      stops.push_back(WSTOPSIG(status));
      if (stops.size() == 1) {
        EXPECT_EQ(read_reports(ends[0]), "G");
      }
      partner_stops.push_back(stop_within(partner, 2000));
      killpg(partner, SIGCONT);
      if (stops.size() > 5) kill(child, SIGKILL);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<int> expected;
    if (!c.orphaned) expected.push_back(SIGTSTP);
    expected.insert(expected.end(), static_cast<std::size_t>(c.background_continues), SIGTTOU);
    EXPECT_EQ(stops, expected);
    EXPECT_EQ(partner_stops, expected);
    // Not stopped, the run's give-back is read only here.
    EXPECT_EQ(read_reports(ends[0]),
              (c.orphaned ? "G" : "") +
                  std::string(static_cast<std::size_t>(c.background_continues), 'B') + "TE");
    close(ends[0]);
  }
}

// A thread started with every signal blocked has them all blocked, so the
// run's handlers run on the thread that started it, whose mask is as before.
TEST(thread_signals, threads_started_with_all_signals_blocked_take_none) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  bool all_blocked = false;
  result<std::thread> started = start_thread_with_all_signals_blocked([&] {
    sigset_t mask;
    all_blocked = pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 &&
                  sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGTSTP) == 1 &&
                  sigismember(&mask, SIGCONT) == 1 && sigismember(&mask, SIGPIPE) == 1;
  });
  ASSERT_TRUE(started) << started.error();
  started->join();
  EXPECT_TRUE(all_blocked);
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
  EXPECT_EQ(sigismember(&after, SIGTSTP), sigismember(&before, SIGTSTP));
}

// A thread the host will not start (a user at its limit on processes) is
// told by its reason, not thrown, and the mask is given back all the same.
TEST(thread_signals, a_thread_the_host_will_not_start_gives_its_reason) {
  const std::string ended = quendar_test::run_as_ordinary_user([] {
    // Root starts threads past any limit; nobody, or the suite's own
    // user, has at least this process already.
    const rlimit none{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    bool ran = false;
    result<std::thread> started = start_thread_with_all_signals_blocked([&] { ran = true; });
    if (started) started->join();
    EXPECT_FALSE(started);
    EXPECT_EQ(started.error(), EAGAIN);
    EXPECT_FALSE(ran);
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
  });
  EXPECT_EQ(ended, "");
}

// Each continue is counted, so that what was read before a stop is known.
TEST(stop_signals_DeathTest, each_continue_is_counted) {
  EXPECT_EXIT(
      {
        catch_stop_signals(nullptr, [] { return true; });
        const unsigned before = count_continues();
        raise(SIGCONT);
        raise(SIGCONT);
        _exit(count_continues() == before + 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

void report_dying() {
  report('D');
}

// What the give-back sends itself, as a signal arriving just then: 0, none.
int raised_during_give_back = 0;

void report_given_back_and_raise() {
  report('G');
  if (raised_during_give_back != 0) raise(raised_during_give_back);
}

// An ending signal that comes to a stopped run, with the continue (a
// shell's kill of a stopped job sends it, then SIGCONT) or while the
// terminal is given back for the stop: the run ends by it as a running one
// does, through the termination handler's give-back ("D"), and neither
// takes the terminal again nor stops again, whether continued in the
// foreground or behind the shell. One the run found ignored ends nothing,
// though it waits, blocked, while the run is stopped.
TEST(stop_signals, an_ending_signal_at_a_stop_ends_the_run_by_itself) {
  struct ending_case {
    const char* when;
    int signal_number;
    bool during_give_back;
    int background_answers;
    bool found_ignored;
  };
  std::vector<ending_case> cases;
  for (const int signal_number : ending_signals) {
    cases.push_back({"with the continue, in the foreground", signal_number, false, 0, false});
    cases.push_back({"with the continue, behind the shell", signal_number, false, 1, false});
    cases.push_back({"during the give-back", signal_number, true, 0, false});
  }
  cases.push_back({"found ignored, with the continue", SIGHUP, false, 0, true});
  for (const ending_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.signal_number << " " << c.when);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setpgid(0, 0);
      forbid_core_dumps();
      hook_report_fd = ends[1];
      background_answers_left = c.background_answers;
      raised_during_give_back = c.during_give_back ? c.signal_number : 0;
      if (c.found_ignored) signal(c.signal_number, SIG_IGN);
      catch_termination_signals(report_dying);
      catch_pipe_signal();
      catch_stop_signals(report_given_back_and_raise, report_taken_again);
      raise(SIGTSTP);
      report('E');
      _exit(0);
    }
    close(ends[1]);
    int status = wait_for_stop_or_end(child);
    if (!c.during_give_back) {
      ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << status;
      kill(child, c.signal_number);
      kill(child, SIGCONT);
      status = wait_for_stop_or_end(child);
    }
    if (WIFSTOPPED(status)) end_and_reap(child);
    if (c.found_ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(read_reports(ends[0]), "GTE");
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
      EXPECT_EQ(read_reports(ends[0]), "GD");
    }
    close(ends[0]);
  }
}

TEST(termination_signals_DeathTest, release_gives_back_the_default) {
  EXPECT_EXIT(
      {
        catch_termination_signals(say_given_back);
        release_termination_signals();
        raise(SIGTERM);
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "^$");
}

// The test process's own SIGINT and SIGQUIT handling, given back after each test.
class break_signals_test : public testing::Test {
 protected:
  void SetUp() override {
    sigaction(SIGINT, nullptr, &runner_int_);
    sigaction(SIGQUIT, nullptr, &runner_quit_);
  }
  void TearDown() override {
    restore_break_signals();
    sigaction(SIGINT, &runner_int_, nullptr);
    sigaction(SIGQUIT, &runner_quit_, nullptr);
  }
  static void set_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
  static void (*handler_of(int signal_number))(int) {
    struct sigaction now {};
    sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
  }

  struct sigaction runner_int_ {};
  struct sigaction runner_quit_ {};
};

TEST_F(break_signals_test, found_handling_is_what_the_run_began_with_while_both_are_ignored) {
  const break_handling cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const break_handling& began : cases) {
    SCOPED_TRACE(testing::Message() << "SIGINT ignored " << began.interrupt_ignored
                                    << ", SIGQUIT ignored " << began.quit_ignored);
    set_handler(SIGINT, began.interrupt_ignored ? SIG_IGN : SIG_DFL);
    set_handler(SIGQUIT, began.quit_ignored ? SIG_IGN : SIG_DFL);
    EXPECT_EQ(find_break_handling().interrupt_ignored, began.interrupt_ignored);
    EXPECT_EQ(find_break_handling().quit_ignored, began.quit_ignored);

    ignore_break_signals();
    ignore_break_signals();  // must not take the ignoring for what was found
    EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
    EXPECT_EQ(handler_of(SIGQUIT), SIG_IGN);
    EXPECT_EQ(find_break_handling().interrupt_ignored, began.interrupt_ignored);
    EXPECT_EQ(find_break_handling().quit_ignored, began.quit_ignored);

    restore_break_signals();
    EXPECT_EQ(handler_of(SIGINT), began.interrupt_ignored ? SIG_IGN : SIG_DFL);
    EXPECT_EQ(handler_of(SIGQUIT), began.quit_ignored ? SIG_IGN : SIG_DFL);
  }
}

void count_signal(int) {}

// Exit status of a child that set its break handling from `found`: 0 when
// each signal is ignored or default as asked and neither is blocked.
int child_break_handling_status(break_handling found) {
  struct sigaction handled {};
  handled.sa_handler = count_signal;
  sigemptyset(&handled.sa_mask);
  sigaction(SIGINT, &handled, nullptr);
  sigaction(SIGQUIT, &handled, nullptr);
  sigset_t breaks;
  sigemptyset(&breaks);
  sigaddset(&breaks, SIGINT);
  sigaddset(&breaks, SIGQUIT);
  sigaddset(&breaks, SIGPIPE);  // as a run held it around a wait
  sigprocmask(SIG_BLOCK, &breaks, nullptr);
  catch_termination_signals(say_given_back);
  catch_stop_signals(say_given_back, [] { return true; });
  catch_pipe_signal();
  if (!set_child_break_handling(found)) return 1;
  // The run's own handlers would act on its terminal and files.
  for (const int caught : {SIGTERM, SIGXFSZ, SIGTSTP, SIGCONT, SIGPIPE}) {
    struct sigaction handled_now {};
    sigaction(caught, nullptr, &handled_now);
    if (handled_now.sa_handler != SIG_DFL) return 5;
  }
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  if (now.sa_handler != (found.interrupt_ignored ? SIG_IGN : SIG_DFL)) return 2;
  sigaction(SIGQUIT, nullptr, &now);
  if (now.sa_handler != (found.quit_ignored ? SIG_IGN : SIG_DFL)) return 3;
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  if (sigismember(&blocked, SIGINT) != 0 || sigismember(&blocked, SIGQUIT) != 0 ||
      sigismember(&blocked, SIGPIPE) != 0) {
    return 4;
  }
  return 0;
}

TEST(break_signals_DeathTest, child_takes_the_found_handling_unblocked) {
  for (const break_handling found : {break_handling{true, false}, break_handling{false, true}}) {
    EXPECT_EXIT(_exit(child_break_handling_status(found)), testing::ExitedWithCode(0), "^$")
        << found.interrupt_ignored << found.quit_ignored;
  }
}

bool pipe_signal_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// Writes to a pipe whose reader has gone, which raises SIGPIPE: 0 when the
// write failed with EPIPE and left no SIGPIPE waiting.
int write_to_closed_pipe() {
  int ends[2];
  if (pipe(ends) != 0) return 1;
  close(ends[0]);
  const ssize_t written = write(ends[1], "x", 1);
  const int error = errno;
  close(ends[1]);
  if (written != -1 || error != EPIPE) return 2;
  return pipe_signal_pending() ? 3 : 0;
}

// SIGPIPE as another process sends it (kill(1) of the run's id); returns once
// it has been sent.
void send_pipe_signal_from_another_process() {
  const pid_t self = getpid();
  const pid_t sender = fork();
  if (sender == 0) _exit(kill(self, SIGPIPE) == 0 ? 0 : 1);
  waitpid(sender, nullptr, 0);
}

void wait_for_ever() {
  for (int waited = 0; waited < 1000; ++waited)
    usleep(10'000);
}

// A write to a reader that went away fails and the run goes on, nothing
// given back: while the ending signals are taken over, after they are given
// back (the summary's lines), and where the run found SIGPIPE ignored.
TEST(pipe_signal_DeathTest, a_write_to_a_reader_that_went_away_fails_and_the_run_goes_on) {
  enum class when { taken, released, found_ignored };
  for (const when w : {when::taken, when::released, when::found_ignored}) {
    EXPECT_EXIT(
        {
          forbid_core_dumps();
          if (w == when::found_ignored) signal(SIGPIPE, SIG_IGN);
          catch_pipe_signal();
          catch_termination_signals(say_given_back);
          if (w == when::released) release_termination_signals();
          const int first = write_to_closed_pipe();
          _exit(first != 0 ? first : write_to_closed_pipe());
        },
        testing::ExitedWithCode(0), "^$")
        << static_cast<int>(w);
  }
}

// One that another process sends ends the run as SIGTERM would: given back
// while the ending signals are taken over, at once after they are given
// back, and around a child's wait only once the work is done, but not lost.
// One the run found ignored stays ignored.
TEST(pipe_signal_DeathTest, one_another_process_sends_ends_the_run_as_sigterm_would) {
  struct sent_case {
    const char* when;
    bool released;
    bool held;
    const char* told;
  };
  const sent_case cases[] = {
      {"taken over", false, false, "^terminal given back\n$"},
      {"given back", true, false, "^$"},
      {"during a wait", false, true, "^work done\nterminal given back\n$"},
  };
  for (const sent_case& c : cases) {
    EXPECT_EXIT(
        {
          forbid_core_dumps();
          catch_pipe_signal();
          catch_termination_signals(say_given_back);
          if (c.released) release_termination_signals();
          if (!c.held) {
            send_pipe_signal_from_another_process();
            wait_for_ever();
          } else {
            run_with_ending_signals_held([](int watch_fd) {
              send_pipe_signal_from_another_process();
              pollfd watched{watch_fd, POLLIN, 0};
              if (poll(&watched, 1, 10'000) != 1) return;
              constexpr char text[] = "work done\n";
              [[maybe_unused]] auto written = write(STDERR_FILENO, text, sizeof text - 1);
            });
            wait_for_ever();
          }
          _exit(0);
        },
        testing::KilledBySignal(SIGPIPE), c.told)
        << c.when;
  }
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        catch_pipe_signal();
        catch_termination_signals(say_given_back);
        send_pipe_signal_from_another_process();
        _exit(7);
      },
      testing::ExitedWithCode(7), "^$");
}

}  // namespace
}  // namespace host
