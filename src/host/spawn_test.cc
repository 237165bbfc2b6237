#include "host/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/posix.h"
#include "support/host_files.h"
#include "support/temporary_drive.h"

namespace host {
namespace {

namespace fs = std::filesystem;

using quendar_test::read_host_file;

class host_command_test : public testing::Test {
 protected:
  // Runs a shell command line with its output into a file; gives back how
  // it ended, what it wrote and how long it took.
  struct outcome {
    result<command_end> end;
    std::string output;
    long long elapsed_ms;
  };
  outcome run_shell(const std::string& line, long long limit_ms,
                    std::vector<std::string> environment_changes = {}, int ending_watch_fd = -1) {
    const fs::path out = folder.path() / "out";
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out_fd, 0);
    const posix::owned_fd shell(open("/bin/sh", O_PATH | O_CLOEXEC));
    EXPECT_TRUE(shell.is_open());
    host_command command;
    command.program_fd = shell.get();
    command.name = "/bin/sh";
    command.arguments = {"-c", line};
    command.ending_watch_fd = ending_watch_fd;
    command.environment_changes = std::move(environment_changes);
    command.output_fd = out_fd;
    const long long start = posix::monotonic_ms();
    result<command_end> end = run_host_command(command, limit_ms);
    const long long elapsed = posix::monotonic_ms() - start;
    close(out_fd);
    return {end, read_host_file(out), elapsed};
  }

  quendar_test::temporary_folder folder{"quendar-command-"};
};

TEST_F(host_command_test, command_gets_its_environment_and_streams_and_its_status_comes_back) {
  setenv("QUENDAR_TEST_KEPT", "kept", 1);
  setenv("QUENDAR_TEST_CHANGED", "old", 1);
  const outcome ran =
      run_shell("echo \"$QUENDAR_TEST_KEPT $QUENDAR_TEST_CHANGED $QUENDAR_TEST_NEW\"; exit 3",
                10000, {"QUENDAR_TEST_CHANGED=new", "QUENDAR_TEST_NEW=added"});
  unsetenv("QUENDAR_TEST_KEPT");
  unsetenv("QUENDAR_TEST_CHANGED");
  ASSERT_TRUE(ran.end);
  EXPECT_EQ(ran.output, "kept new added\n");
  EXPECT_FALSE(ran.end->timed_out);
  EXPECT_TRUE(ran.end->exited);
  EXPECT_EQ(ran.end->status, 3);

  host_command none;
  none.name = "none";
  EXPECT_EQ(run_host_command(none, 10000).error(), EBADF);
}

// A program that leaves a daemon behind has ended all the same: the wait is
// for the program started, never for what it left running.
TEST_F(host_command_test, the_wait_ends_with_the_command_not_with_what_it_left_running) {
  // The second one holds the command's output file open.
  const outcome ran = run_shell(
      "(setsid sleep 10 </dev/null >/dev/null 2>&1 &); (sleep 10 2>/dev/null &); echo done", 60000);
  ASSERT_TRUE(ran.end);
  EXPECT_TRUE(ran.end->exited);
  EXPECT_EQ(ran.output, "done\n");
  EXPECT_LT(ran.elapsed_ms, 5000);

  const posix::owned_fd shell(open("/bin/sh", O_PATH | O_CLOEXEC));
  const posix::owned_fd here(open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  program_start start;
  start.program_fd = shell.get();
  start.words = {"/bin/sh", "-c",
                 "(setsid sleep 10 </dev/null >/dev/null 2>&1 &); (sleep 10 >/dev/null 2>&1 &)"};
  start.folder_fd = here.get();
  const long long begun = posix::monotonic_ms();
  EXPECT_TRUE(run_program(start, {}));
  EXPECT_LT(posix::monotonic_ms() - begun, 5000);
}

// The run is ending (a signal waits on the watch): the command is asked to
// end at once, as at the time limit, and the wait says why.
TEST_F(host_command_test, a_readable_ending_watch_stops_the_command) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const posix::owned_fd watch(ends[0]), writer(ends[1]);
  ASSERT_TRUE(posix::write_all(writer.get(), "x"));
  const outcome asked = run_shell("exec sleep 30", 60000, {}, watch.get());
  ASSERT_TRUE(asked.end);
  EXPECT_TRUE(asked.end->stopped_to_end);
  EXPECT_FALSE(asked.end->timed_out);
  EXPECT_EQ(asked.end->status, SIGTERM);
  EXPECT_LT(asked.elapsed_ms, 2000);
}

TEST(process_exists, an_ended_process_is_gone_and_ids_no_process_has_count_as_there) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_exists(child));
  EXPECT_TRUE(process_exists(getpid()));
  EXPECT_TRUE(process_exists(1));
  for (const long long no_process : {0LL, -1LL, 1LL << 40})
    EXPECT_TRUE(process_exists(no_process)) << no_process;
}

// A DOS program that waits for a key must not hold a nightly run for ever.
TEST_F(host_command_test, command_is_stopped_at_its_time_limit) {
  const outcome asked = run_shell("exec sleep 30", 200);
  ASSERT_TRUE(asked.end);
  EXPECT_TRUE(asked.end->timed_out);
  EXPECT_FALSE(asked.end->exited);
  EXPECT_EQ(asked.end->status, SIGTERM);
  EXPECT_LT(asked.elapsed_ms, 2000);

  // One that will not hear SIGTERM is killed after the grace period.
  const outcome killed = run_shell("trap '' TERM; exec sleep 30", 200);
  ASSERT_TRUE(killed.end);
  EXPECT_TRUE(killed.end->timed_out);
  EXPECT_EQ(killed.end->status, SIGKILL);
  EXPECT_GE(killed.elapsed_ms, 2000);
  EXPECT_LT(killed.elapsed_ms, 10000);
}

}  // namespace
}  // namespace host
