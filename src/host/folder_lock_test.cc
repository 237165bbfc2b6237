#include "host/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/posix.h"
#include "support/temporary_drive.h"

namespace host {
namespace {

posix::owned_fd open_folder(const std::string& path) {
  auto opened = posix::open_at(posix::at_working_directory, path, posix::open_path);
  EXPECT_TRUE(opened) << path;
  return opened ? std::move(*opened) : posix::owned_fd{};
}

// A second lock on the folder, from another open of it, is refused while the
// first is held, and its holder is named; once it goes, the folder is free.
TEST(folder_lock, one_holder_at_a_time_and_the_holder_is_named) {
  quendar_test::temporary_folder folder("quendar-lock-");
  const posix::owned_fd first_handle = open_folder(folder.path().string());
  const posix::owned_fd second_handle = open_folder(folder.path().string());
  auto first = lock_folder(first_handle.get());
  ASSERT_TRUE(first) << first.error();
  const auto second = lock_folder(second_handle.get());
  EXPECT_EQ(second.error(), EWOULDBLOCK);
  EXPECT_EQ(find_lock_holder(second_handle.get()), posix::process_id());

  first->reset();
  EXPECT_EQ(find_lock_holder(second_handle.get()), std::nullopt);
  EXPECT_TRUE(lock_folder(second_handle.get()));
}

// The lock is not handed to a program started later: its descriptor is closed on exec.
TEST(folder_lock, a_program_started_later_does_not_hold_it) {
  quendar_test::temporary_folder folder("quendar-lock-");
  const posix::owned_fd handle = open_folder(folder.path().string());
  auto held = lock_folder(handle.get());
  ASSERT_TRUE(held);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The shell sleeps with every descriptor it was given still open.
    execl("/bin/sh", "sh", "-c", "sleep 2", static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(200 * 1000);
  held->reset();
  // The folder is free although the child still runs.
  EXPECT_TRUE(lock_folder(handle.get()));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace host
