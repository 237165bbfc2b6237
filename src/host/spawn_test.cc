#include "host/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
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
                    std::vector<std::string> environment_changes = {}) {
    const fs::path out = folder.path() / "out";
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out_fd, 0);
    host_command command;
    command.path = "/bin/sh";
    command.arguments = {"-c", line};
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

  host_command missing;
  missing.path = (folder.path() / "nosuch").string();
  EXPECT_EQ(run_host_command(missing, 10000).error(), ENOENT);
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
