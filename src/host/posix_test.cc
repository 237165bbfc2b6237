#include "host/posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/non_regular_files.h"
#include "support/ordinary_user.h"
#include "support/temporary_drive.h"

namespace host::posix {
namespace {

namespace fs = std::filesystem;

// Read once, the id must still be the child's own after a fork: a child
// that named temporaries with its parent's id would take the parent's for
// its own, and the parent's leftovers for those of a live run.
TEST(posix, process_id_is_the_callers_own_in_a_forked_child_too) {
  EXPECT_EQ(process_id(), getpid());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(process_id() == getpid() ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(process_id(), getpid());
}

TEST(posix, working_directory_is_getcwd) {
  EXPECT_EQ(working_directory(), fs::current_path().string());
}

TEST(posix, status_tells_the_kind_and_does_not_follow_an_entry_link) {
  quendar_test::temporary_folder folder("quendar-posix-");
  const std::string base = folder.path().string();
  std::ofstream(base + "/file") << "12345";
  fs::create_directory(base + "/sub");
  fs::create_symlink("file", base + "/link");
  auto base_fd = open_at(at_working_directory, base, open_path | open_folder);
  ASSERT_TRUE(base_fd) << base_fd.error();

  struct kind_case {
    std::string name;
    file_kind kind;
  };
  for (const kind_case& c :
       {kind_case{"file", file_kind::regular}, kind_case{"sub", file_kind::folder},
        kind_case{"link", file_kind::link}}) {
    auto status = status_of_entry(base_fd->get(), c.name);
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->kind, c.kind) << c.name;
  }
  auto file = open_at(base_fd->get(), "link", open_read);
  ASSERT_TRUE(file);
  auto followed = status_of(file->get());
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->is_regular());
  EXPECT_EQ(followed->size, 5);
  EXPECT_EQ(open_at(base_fd->get(), "link", open_read | open_no_follow).error(), ELOOP);
  EXPECT_EQ(status_of_entry(base_fd->get(), "missing").error(), ENOENT);
  EXPECT_EQ(read_link(base_fd->get(), "link").value(), "file");
  // By path, the link is followed; a failure names the call and the path.
  auto by_path = status_of_path(base + "/link");
  ASSERT_TRUE(by_path);
  EXPECT_TRUE(by_path->is_regular());
  EXPECT_EQ(by_path->size, 5);
  EXPECT_EQ(host::describe(status_of_path(base + "/missing").failure()),
            "stat " + base + "/missing: No such file or directory");
}

// A plain open of a FIFO waits for its other end for ever. Asked for a
// regular file only, no open waits, whatever the file is and whichever way
// it is opened, and only a regular file comes back, ready for blocking reads.
TEST(posix, regular_only_opens_take_a_regular_file_and_never_wait) {
  quendar_test::temporary_folder folder("quendar-posix-");
  const fs::path& base = folder.path();
  std::ofstream(base / "file") << "12345";
  fs::create_directory(base / "sub");
  struct open_case {
    std::string name;
    int error;           // 0: opens
    std::string reason;  // as a message names the error
  };
  std::vector<open_case> cases = {{"file", 0, ""}, {"sub", EISDIR, "Is a directory"}};
  for (const quendar_test::special_file_case& special : quendar_test::special_file_cases()) {
    if (!quendar_test::make_special_file(base / special.what, special.kind)) {
      ASSERT_EQ(special.kind, quendar_test::special_kind::device) << special.what;
      ASSERT_NE(geteuid(), 0u) << "root may make a device";
      continue;
    }
    cases.push_back({special.what, special_file_error, "not a regular file"});
  }
  auto base_fd = open_at(at_working_directory, base.string(), open_path | open_folder);
  ASSERT_TRUE(base_fd);
  const open_flags ways[] = {open_read, open_write | open_append, open_write | open_create};
  for (const open_case& c : cases) {
    for (const open_flags way : ways) {
      SCOPED_TRACE(c.name + " flags " + std::to_string(way));
      auto beside = open_at(base_fd->get(), c.name, way | open_regular_only);
      auto in_root = open_in_root(base_fd->get(), c.name, way | open_regular_only);
      for (const result<owned_fd>* opened : {&beside, &in_root}) {
        if (c.error != 0) {
          EXPECT_EQ(opened->error(), c.error);
          EXPECT_EQ(describe_error(opened->error()), c.reason);
          continue;
        }
        ASSERT_TRUE(*opened) << opened->error();
        EXPECT_TRUE(status_of((*opened)->get()).value().is_regular());
        EXPECT_EQ(fcntl((*opened)->get(), F_GETFL) & O_NONBLOCK, 0) << "cleared for reads";
      }
    }
  }
}

TEST(posix, owner_and_permissions_are_read_and_set_through_a_descriptor) {
  quendar_test::temporary_folder folder("quendar-posix-");
  const std::string path = folder.path().string() + "/file";
  std::ofstream(path) << "x";
  auto file = open_at(at_working_directory, path, open_read);
  ASSERT_TRUE(file);
  for (const unsigned permissions : {0600u, 0640u, 02755u, 0u}) {
    ASSERT_TRUE(change_mode(file->get(), permissions)) << std::oct << permissions;
    auto status = status_of(file->get());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->permissions, permissions) << std::oct << permissions;
    EXPECT_TRUE(status->is_regular()) << "the file type stays out of the permissions";
  }
  struct stat host_status {};
  ASSERT_EQ(stat(path.c_str(), &host_status), 0);
  auto status = status_of(file->get());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->owner_id, host_status.st_uid);
  EXPECT_EQ(status->group_id, host_status.st_gid);

  if (geteuid() == 0) {
    ASSERT_TRUE(change_owner(file->get(), 65534, 65534));
    ASSERT_TRUE(change_owner(file->get(), unchanged_id, 0));
    status = status_of(file->get());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->owner_id, 65534u);
    EXPECT_EQ(status->group_id, 0u);
  }
  // A path handle is only a handle: neither call can use it.
  auto handle = open_at(at_working_directory, path, open_path);
  ASSERT_TRUE(handle);
  EXPECT_EQ(change_mode(handle->get(), 0644).error(), EBADF);
  EXPECT_EQ(change_owner(handle->get(), unchanged_id, unchanged_id).error(), EBADF);
}

// Judged as the effective user: nobody (root's child, without root's
// capabilities) is refused what the bits refuse everyone.
TEST(posix, effective_access_follows_the_permission_bits_of_the_user) {
  quendar_test::temporary_folder folder("quendar-posix-");
  struct access_case {
    unsigned permissions;
    access_modes asked;
    int expected;  // 0: allowed
  };
  const access_case cases[] = {
      {0555, access_read | access_enter, 0},
      {0555, access_write, EACCES},
      {0777, access_write | access_enter, 0},
      {0666, access_enter, EACCES},
      {0333, access_read, EACCES},
      {0333, access_write | access_enter, 0},
  };
  for (const access_case& c : cases) {
    const fs::path inner = folder.path() / "inner";
    fs::create_directory(inner);
    quendar_test::give_to_ordinary_user(folder.path());
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(inner.c_str(), c.permissions), 0);
    EXPECT_EQ(quendar_test::run_as_ordinary_user([&] {
                auto handle = open_at(at_working_directory, folder.path().string(), open_path);
                ASSERT_TRUE(handle);
                const result<void> judged = check_effective_access(handle->get(), "inner", c.asked);
                EXPECT_EQ(judged ? 0 : judged.error(), c.expected)
                    << std::oct << c.permissions << " asked " << c.asked;
              }),
              "");
    fs::remove(inner);
  }
  auto handle = open_at(at_working_directory, folder.path().string(), open_path);
  ASSERT_TRUE(handle);
  EXPECT_EQ(check_effective_access(handle->get(), "missing", access_read).error(), ENOENT);
}

// The reopened file is the one held, whatever its name leads to since.
TEST(posix, a_reopened_descriptor_reads_the_file_held_not_what_its_name_leads_to) {
  quendar_test::temporary_folder folder("quendar-posix-");
  const std::string base = folder.path().string();
  std::ofstream(base + "/file") << "held";
  auto held = open_at(at_working_directory, base + "/file", open_path);
  ASSERT_TRUE(held);
  std::ofstream(base + "/other") << "other";
  fs::rename(base + "/other", base + "/file");
  auto reopened = reopen_descriptor(held->get(), open_read | open_regular_only);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(read_whole_file(reopened->get(), 100).value(), "held");
  EXPECT_EQ(reopen_descriptor(-1, open_read).error(), EBADF);
}

TEST(posix, folder_names_are_read_from_a_path_handle_and_errors_are_kept) {
  quendar_test::temporary_folder folder("quendar-posix-");
  const std::string base = folder.path().string();
  std::ofstream(base + "/a") << "";
  std::ofstream(base + "/b") << "";
  auto base_fd = open_at(at_working_directory, base, open_path | open_folder);
  ASSERT_TRUE(base_fd);
  auto names = read_folder_names(base_fd->get());
  ASSERT_TRUE(names) << names.error();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".", "..", "a", "b"}));

  auto file_fd = open_at(base_fd->get(), "a", open_path);
  ASSERT_TRUE(file_fd);
  EXPECT_EQ(read_folder_names(file_fd->get()).error(), ENOTDIR);
}

// A folder opened to read is read through that descriptor from its start
// each time, past one buffer of the host's answers, and a stop asked for
// before a read ends it.
TEST(posix, an_open_folder_is_read_whole_from_its_start_until_told_to_stop) {
  quendar_test::temporary_folder folder("quendar-posix-");
  const std::string base = folder.path().string();
  std::vector<std::string> expected = {".", ".."};
  for (int i = 0; i < 3000; ++i) {
    expected.push_back("a rather long file name, number " + std::to_string(i));
    std::ofstream(base + "/" + expected.back()) << "";
  }
  std::sort(expected.begin(), expected.end());
  auto opened = open_at(at_working_directory, base, open_read | open_folder);
  ASSERT_TRUE(opened);
  for (int time = 0; time < 2; ++time) {
    auto names = read_open_folder_names(opened->get());
    ASSERT_TRUE(names) << names.error();
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, expected) << "read " << time + 1;
  }
  const std::atomic<bool> stop = true;
  EXPECT_EQ(read_open_folder_names(opened->get(), &stop).error(), ECANCELED);
  auto path_only = open_at(at_working_directory, base, open_path | open_folder);
  ASSERT_TRUE(path_only);
  EXPECT_EQ(read_open_folder_names(path_only->get()).error(), EBADF) << "O_PATH reads nothing";
}

// Changes are told by stamps as finely as the file system keeps them: the
// kernel's clock on the disk and tmpfs file systems, seconds elsewhere.
TEST(posix, stamp_resolution_is_fine_on_disk_and_memory_file_systems_only) {
  struct case_t {
    const char* folder;
    long long resolution_ns;
  };
  for (const case_t& c : {case_t{"/dev/shm", 20'000'000}, case_t{"/proc", 2'000'000'000},
                          case_t{"/sys", 2'000'000'000}}) {
    auto opened = open_at(at_working_directory, c.folder, open_path | open_folder);
    ASSERT_TRUE(opened) << c.folder;
    EXPECT_EQ(stamp_resolution_ns(opened->get()), c.resolution_ns) << c.folder;
  }
}

// A pipe that nobody drains: write_all waits a little, then gives up with
// EAGAIN instead of spinning or hanging; what fitted was written.
TEST(posix, write_all_gives_up_on_a_descriptor_that_stays_full) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  owned_fd reader(ends[0]);
  owned_fd writer(ends[1]);
  const std::string chunk(1 << 20, 'x');
  EXPECT_EQ(write_all(writer.get(), chunk).error(), EAGAIN);
  char byte = 0;
  auto count = read_some(reader.get(), std::span<char>(&byte, 1));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(byte, 'x');
}

// The wait names the descriptor that has input, the second as well as the
// first, and gives up at the limit when neither has any.
TEST(posix, a_wait_on_two_descriptors_names_the_one_with_input) {
  int quiet_ends[2];
  int ready_ends[2];
  ASSERT_EQ(pipe2(quiet_ends, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ready_ends, O_CLOEXEC), 0);
  const owned_fd quiet(quiet_ends[0]), quiet_writer(quiet_ends[1]);
  const owned_fd ready(ready_ends[0]), ready_writer(ready_ends[1]);
  ASSERT_TRUE(write_all(ready_writer.get(), "x"));
  EXPECT_EQ(wait_for_input_on_either(quiet.get(), ready.get(), 1000).value(), 1);
  EXPECT_EQ(wait_for_input_on_either(ready.get(), quiet.get(), 1000).value(), 0);
  EXPECT_EQ(wait_for_input_on_either(quiet.get(), -1, 20).value(), std::nullopt);
  EXPECT_EQ(wait_for_input_on_either(-1, -1, 20).value(), std::nullopt);
}

TEST(posix, closing_reports_a_descriptor_already_closed) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  owned_fd reader(ends[0]);
  owned_fd writer(ends[1]);
  EXPECT_TRUE(writer.close());
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(writer.close().error(), EBADF);
  // With the writer gone the reader sees the end.
  char byte = 0;
  EXPECT_EQ(read_some(reader.get(), std::span<char>(&byte, 1)).value(), 0u);
}

// DOSBox's private folder holds links to the drive: emptying the folder must
// take the links, never what they lead to, and go through the folder's own
// descriptor: renamed away, it is still the one emptied and removed, and
// what was put at its name stays.
TEST(posix, a_private_folder_goes_through_its_descriptor_and_leaves_what_links_lead_to) {
  const quendar_test::temporary_folder folder("quendar-posix-");
  const fs::path tree = folder.path() / "tree", outside = folder.path() / "outside";
  fs::create_directories(tree / "home" / ".config" / "deep");
  fs::create_directories(outside / "kept");
  std::ofstream(tree / "home" / ".config" / "deep" / "file") << "x";
  std::ofstream(outside / "kept" / "file") << "keep";
  fs::create_directory_symlink(outside, tree / "drive");
  fs::create_symlink(outside / "kept" / "file", tree / "home" / "link");
  fs::create_symlink("/nonexistent", tree / "dangling");
  auto base = open_at(at_working_directory, folder.path().string(), open_path | open_folder);
  auto opened = open_at(at_working_directory, tree.string(), open_read | open_folder);
  ASSERT_TRUE(base && opened);
  const file_status status = status_of(opened->get()).value();
  fs::rename(tree, folder.path() / "renamed");
  fs::create_directories(tree / "planted");

  EXPECT_TRUE(empty_folder(opened->get()));
  EXPECT_TRUE(fs::is_empty(folder.path() / "renamed"));
  EXPECT_TRUE(remove_folder_from(base->get(), "tree", status));
  EXPECT_FALSE(fs::exists(folder.path() / "renamed"));
  EXPECT_TRUE(fs::exists(tree / "planted")) << "another folder at its name stays";
  EXPECT_EQ(std::ifstream(outside / "kept" / "file").rdbuf()->sgetc(), 'k');
  EXPECT_EQ(remove_folder_from(base->get(), "tree", status).error(), ENOENT);
}

TEST(posix, private_folders_are_new_and_closed_to_others) {
  const quendar_test::temporary_folder folder("quendar-posix-");
  auto base = open_at(at_working_directory, folder.path().string(), open_path | open_folder);
  ASSERT_TRUE(base);
  auto first = make_private_folder(base->get(), "run.");
  auto second = make_private_folder(base->get(), "run.");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->name, second->name);
  EXPECT_TRUE(first->name.starts_with("run."));
  EXPECT_EQ(first->name.size(), 10u);
  EXPECT_EQ(fs::status(folder.path() / first->name).permissions(), fs::perms::owner_all);
  EXPECT_EQ(status_of(first->folder.get())->inode,
            status_of_entry(base->get(), first->name)->inode);
  EXPECT_EQ(make_private_folder(base->get(), "missing/run.").error(), ENOENT);
}

TEST(posix, whole_file_reads_stop_at_their_limit) {
  const quendar_test::temporary_folder folder("quendar-posix-");
  const fs::path path = folder.path() / "file";
  std::ofstream(path) << std::string(70000, 'a') << "end";
  auto file = open_at(at_working_directory, path.string(), open_read);
  ASSERT_TRUE(file);
  auto whole = read_whole_file(file->get(), 70003);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 70003u);
  EXPECT_TRUE(whole->ends_with("end"));
  std::string start(4, '\0');
  EXPECT_EQ(read_at(file->get(), 69999, start).value_or(0), 4u) << "pread leaves the position";
  EXPECT_EQ(start, "aend");

  auto again = open_at(at_working_directory, path.string(), open_read);
  ASSERT_TRUE(again);
  EXPECT_EQ(read_whole_file(again->get(), 70002).error(), EFBIG);
}

}  // namespace
}  // namespace host::posix
