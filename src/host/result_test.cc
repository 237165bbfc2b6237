/*
 * Checks how host failures are made, carried and told. The first tests build errors by hand and
 * compare whole messages, so they rest on the C library's English strerror texts. The later ones
 * make real calls fail in a temporary folder and look at the call name and path that come back,
 * through the posix wrappers and then through open_confined.
 */
#include "host/result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/confined_open.h"
#include "host/posix.h"
#include "host/test_hooks.h"
#include "support/non_regular_files.h"
#include "support/temporary_drive.h"

namespace host {
namespace {

namespace fs = std::filesystem;

TEST(host_error, is_told_as_call_path_and_reason) {
  struct format_case {
    host_error error;
    std::string told;
  };
  // host_error itself keeps a number of 0, so the "write" case reaches describe as 0 and shows
  // that describe puts EIO in its place without help from result.
  const format_case cases[] = {
      {host_error(EACCES, "open", "/srv/bbs/BBS/DIR"), "open /srv/bbs/BBS/DIR: Permission denied"},
      {host_error(EBADF, "fstat"), "fstat: Bad file descriptor"},
      {host_error(ENOENT, nullptr, "/srv/bbs/BBS/DIR"),
       "/srv/bbs/BBS/DIR: No such file or directory"},
      {host_error(ENOSPC), "No space left on device"},
      // A call that failed without saying why is an I/O error.
      {host_error(0, "write", "/srv/bbs/BBS/DIR"), "write /srv/bbs/BBS/DIR: Input/output error"},
      // The reasons of our own open rules read as what they mean here.
      {host_error(posix::special_file_error, "open", "/srv/bbs/BBS/DIR"),
       "open /srv/bbs/BBS/DIR: not a regular file"},
  };
  for (const format_case& c : cases)
    EXPECT_EQ(describe(c.error), c.told) << c.told;
}

TEST(host_error, a_result_never_holds_errno_0_and_keeps_the_old_accessors) {
  // Here the constructor of result changes the 0 to EIO; left as it was, error() would give the
  // same 0 as a success.
  const result<int> failed = host_error(0, "read");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), EIO);
  EXPECT_EQ(describe(failed.failure()), "read: Input/output error");
  // A result<void> has no value to test, so its ok() rests on the number alone: 0 means done.
  const result<void> done;
  EXPECT_TRUE(done);
  EXPECT_EQ(done.error(), 0);
  const result<int> value = 7;
  EXPECT_EQ(value.error(), 0);
  EXPECT_EQ(*value, 7);
}

TEST(host_error, with_path_names_the_callers_path_and_leaves_a_value_alone) {
  result<int> failed = host_error(ENOENT, "fstatat", "DIR");
  // The member with_path works only on an rvalue, hence the std::move. It returns a new object, so
  // assigning back to the variable moved from is sound. The path given replaces "DIR" and is not
  // joined to it.
  failed = std::move(failed).with_path("/srv/bbs/BBS/DIR");
  EXPECT_EQ(describe(failed.failure()), "fstatat /srv/bbs/BBS/DIR: No such file or directory");
  result<int> value = 3;
  value = std::move(value).with_path("/srv/bbs/BBS/DIR");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 3);
  // The free with_path works on a bare host_error and leaves its number and call as they were.
  EXPECT_EQ(describe(with_path(host_error(EISDIR, "open"), "/x")), "open /x: Is a directory");
}

// Each wrapper, made to fail, names its call and the path it was given.
TEST(host_error, each_wrapper_names_its_call_and_path) {
  const quendar_test::temporary_folder base("result-test-");
  const fs::path& folder = base.path();
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // anything below opens it.
  std::ofstream(folder / "FILE") << "text";
  fs::create_directory(folder / "SUB");
  const std::string missing = (folder / "MISSING").string();
  auto opened = posix::open_at(posix::at_working_directory, folder.string(),
                               posix::open_path | posix::open_folder);
  ASSERT_TRUE(opened.ok()) << describe(opened.failure());
  // Only a number is taken here; opened has to stay in scope until the last case has run.
  const int fd = opened->get();
  // An open regular file, so that reading folder names from its descriptor fails with ENOTDIR.
  auto file = posix::open_at(fd, "FILE", posix::open_read);
  ASSERT_TRUE(file.ok()) << describe(file.failure());

  struct wrapper_case {
    const char* what;
    // Run only in the loop below. Each lambda returns the error by value, a copy made before the
    // temporary result that holds it is gone.
    std::function<host_error()> fail;
    int number;
    const char* call;
    std::string path;
  };
  // The lambdas capture by reference, so fd, missing and file must outlive this table. The path
  // expected is the string as passed, relative to fd where one is given ("SUB/MISSING"), and empty
  // where only a descriptor was passed.
  const wrapper_case cases[] = {
      {"open of a missing file",
       [&] {
         return posix::open_at(posix::at_working_directory, missing, posix::open_read).failure();
       },
       ENOENT, "open", missing},
      {"open below a folder",
       [&] { return posix::open_at(fd, "MISSING", posix::open_read).failure(); }, ENOENT, "open",
       "MISSING"},
      {"open of a folder for a regular file",
       [&] {
         return posix::open_at(fd, "SUB", posix::open_read | posix::open_regular_only).failure();
       },
       EISDIR, "open", "SUB"},
      {"openat2 beneath a root",
       [&] { return posix::open_in_root(fd, "SUB/MISSING", posix::open_read).failure(); }, ENOENT,
       "open", "SUB/MISSING"},
      {"status of a missing entry",
       [&] { return posix::status_of_entry(fd, std::string("MISSING")).failure(); }, ENOENT,
       "fstatat", "MISSING"},
      {"status of no descriptor", [&] { return posix::status_of(-1).failure(); }, EBADF, "fstat",
       ""},
      {"rename of a missing entry",
       [&] { return posix::rename_in(fd, "MISSING", "NEW").failure(); }, ENOENT, "renameat",
       "MISSING"},
      {"folder names of a file",
       [&] { return posix::read_open_folder_names(file->get()).failure(); }, ENOTDIR, "getdents64",
       ""},
      {"link read of a file", [&] { return posix::read_link(fd, "FILE").failure(); }, EINVAL,
       "readlinkat", "FILE"},
      {"folder made over a file", [&] { return posix::make_folder_in(fd, "FILE").failure(); },
       EEXIST, "mkdirat", "FILE"},
      {"real path of a missing file", [&] { return posix::real_path(missing).failure(); }, ENOENT,
       "realpath", missing},
  };
  for (const wrapper_case& c : cases) {
    const host_error error = c.fail();
    EXPECT_EQ(error.number, c.number) << c.what;
    // A null call ends the whole test at this case; the other checks let the remaining cases run.
    ASSERT_NE(error.call, nullptr) << c.what;
    EXPECT_STREQ(error.call, c.call) << c.what;
    EXPECT_EQ(error.path, c.path) << c.what;
  }
}

// A confined open names the path below the root it was asked for, whichever
// walk (the kernel's or the component walk) answered.
TEST(host_error, a_confined_open_names_the_path_below_its_root) {
  const quendar_test::temporary_folder base("result-test-");
  // BBS exists and DIR does not, so both walks get past the first component and fail on the last
  // with ENOENT.
  fs::create_directory(base.path() / "BBS");
  const std::string real = base.path().string();
  auto root_fd =
      posix::open_at(posix::at_working_directory, real, posix::open_path | posix::open_folder);
  ASSERT_TRUE(root_fd.ok()) << describe(root_fd.failure());
  // root_fd still holds the descriptor and must outlive the opens made through root.
  const confined_root root{root_fd->get(), real};
  for (const bool component_walk : {false, true}) {
    force_component_walk(component_walk);
    const auto opened = open_confined(root, "BBS/DIR", posix::open_read);
    // Switched off before the assertions: a failed ASSERT leaves the test at once and would
    // otherwise leave the component walk forced for later tests.
    force_component_walk(false);
    ASSERT_FALSE(opened.ok()) << component_walk;
    EXPECT_EQ(describe(opened.failure()), "open BBS/DIR: No such file or directory")
        << component_walk;
  }
}

}  // namespace
}  // namespace host
