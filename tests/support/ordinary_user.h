// Checks of what an ordinary user may do, where the suite also runs as root
// (as CI does), which reads every folder and may give any file away: as root
// the check runs in a child that has become nobody.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quendar_test {

constexpr unsigned nobody_id = 65534;  // Debian's nobody, and its group nogroup

inline bool runs_as_root() {
  return geteuid() == 0;
}

// The user and group this process acts as (its effective ids).
inline unsigned this_user_id() {
  return geteuid();
}
inline unsigned this_group_id() {
  return getegid();
}

// A group this process is in: another than its own where it has one.
inline unsigned a_group_of_this_user() {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(
      std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  for (const gid_t group : groups) {
    if (group != getegid()) return group;
  }
  return getegid();
}

// As root, gives the folder `tree` and all it holds to nobody:nogroup and lets
// others pass through the folder it lies in (a test's own temporary folder,
// made 0700), so that a child run_as_ordinary_user makes nobody finds there
// what the test's own user would. As anyone else, does nothing.
inline void give_to_ordinary_user(const std::filesystem::path& tree) {
  namespace fs = std::filesystem;
  if (!runs_as_root()) return;
  const auto give = [](const fs::path& path) {
    ASSERT_EQ(lchown(path.c_str(), nobody_id, nobody_id), 0) << path;
  };
  give(tree);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree)) {
    give(entry.path());
  }
  fs::permissions(tree.parent_path(), fs::perms::others_exec, fs::perm_options::add);
}

// Runs `check`, a function of gtest assertions, in a child process as an
// ordinary user: as root the child first becomes nobody:nogroup, a member of
// `groups` alone; as anyone else it stays that user. Returns "" when the
// child ran the check and none of its assertions failed (each prints as it
// fails), else how the child ended. The child ends with the check: what it
// changes in memory is lost, only what it does to files stays.
inline std::string run_as_ordinary_user(const std::function<void()>& check,
                                        const std::vector<unsigned>& groups = {}) {
  const std::vector<gid_t> group_ids(groups.begin(), groups.end());
  std::fflush(nullptr);  // else the child's output would repeat what is buffered
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    if (runs_as_root() && (setgroups(group_ids.size(), group_ids.data()) != 0 ||
                           setgid(nobody_id) != 0 || setuid(nobody_id) != 0)) {
      _exit(2);
    }
    const testing::TestResult& result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    const int parts_before = result.total_part_count();
    try {
      check();
    } catch (...) {
      std::fflush(nullptr);
      _exit(3);
    }
    bool failed = false;
    for (int i = parts_before; i < result.total_part_count(); ++i) {
      failed = failed || result.GetTestPartResult(i).failed();
    }
    std::fflush(nullptr);
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return "waitpid failed";
  }
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case 0:
      return "";
    case 1:
      return "the check failed as an ordinary user (above)";
    case 2:
      return "the child could not become nobody";
    case 3:
      return "the check threw";
    default:
      return "the child exited " + std::to_string(WEXITSTATUS(status));
  }
}

}  // namespace quendar_test
