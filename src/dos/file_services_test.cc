#include "dos/file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/test_hooks.h"
#include "support/temporary_drive.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

// A throwaway drive with \BBS current; base/outside lies beside the drive.
class file_services_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/bbs");
    fs::create_directories(base_ + "/outside");
    ASSERT_EQ(quendar_test::mount_as_drive(root_), "");
    ASSERT_TRUE(change_directory("\\BBS"));
  }
  void TearDown() override { force_component_walk(false); }

  std::string host(const std::string& path) const { return root_ + "/" + path; }
  void make_file(const std::string& path, const std::string& content) {
    std::ofstream(host(path), std::ios::binary) << content;
  }
  static std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string read_all(int fd) {
    std::string text;
    char buffer[7];  // small, so reading takes several calls
    for (;;) {
      result<std::size_t> count = read_file(fd, buffer);
      EXPECT_EQ(count.error(), 0);
      if (!count || *count == 0) return text;
      text.append(buffer, *count);
    }
  }
  std::vector<std::string> host_names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(host(folder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes text through a replacement of dos_name and commits it.
  void replace(std::string_view dos_name, const std::string& text, bool append = false) {
    result<replacement_file> file = begin_replacement(dos_name, append);
    ASSERT_TRUE(file) << dos_name << ": " << file.error();
    ASSERT_TRUE(write_replacement(*file, text));
    ASSERT_TRUE(commit_replacement(*file));
  }

  quendar_test::temporary_folder folder_{"quendar-files-"};
  const std::string base_ = folder_.path().string();
  const std::string root_ = base_ + "/drive";
};

TEST_F(file_services_test, reads_a_file_by_its_dos_name) {
  make_file("bbs/DIR", "listing\r\nline two\r\n");
  for (const char* name : {"DIR.", "dir", "DIR", "\\BBS\\DIR", "..\\BBS\\DIR."}) {
    result<int> opened = open_file_for_reading(name);
    ASSERT_TRUE(opened) << name << ": " << opened.error();
    EXPECT_EQ(read_all(*opened), "listing\r\nline two\r\n") << name;
    close_file(*opened);
  }
}

TEST_F(file_services_test, reading_fails_with_the_hosts_error) {
  fs::create_directories(host("bbs/area"));
  make_file("bbs/users.dat", "u");
  struct error_case {
    std::string name;
    int error;
  };
  for (const error_case& c : std::vector<error_case>{{"MISSING", ENOENT},
                                                     {"AREA", ENOENT},  // a folder is no file
                                                     {"\\NOPE\\DIR", ENOENT},
                                                     {"USERS.DAT\\DIR", ENOTDIR}}) {
    result<int> opened = open_file_for_reading(c.name);
    EXPECT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  fs::create_directories(host("bbs/dir"));
  EXPECT_EQ(open_file_for_reading("DIR.").error(), ENOENT);
}

TEST_F(file_services_test, replacement_is_renamed_over_and_an_open_reader_keeps_the_old_file) {
  make_file("bbs/DIR", "old listing");
  result<int> reader = open_file_for_reading("DIR.");
  ASSERT_TRUE(reader);

  result<replacement_file> begun = begin_replacement("DIR", false);
  ASSERT_TRUE(begun) << begun.error();
  replacement_file& file = *begun;
  ASSERT_TRUE(write_replacement(file, "new "));
  // Half written: the target is untouched and the file beside it is hidden.
  EXPECT_EQ(read_host_file(host("bbs/DIR")), "old listing");
  ASSERT_EQ(file.temporary_name.front(), '.');
  EXPECT_EQ(read_host_file(host("bbs/" + file.temporary_name)), "new ");
  auto listed = list_folder("");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().dos_name, "DIR");
  EXPECT_EQ(listed->front().size, 11);

  ASSERT_TRUE(write_replacement(file, "listing"));
  ASSERT_TRUE(commit_replacement(file));
  EXPECT_EQ(read_host_file(host("bbs/DIR")), "new listing");
  EXPECT_EQ(host_names("bbs"), std::vector<std::string>{"DIR"});
  EXPECT_EQ(read_all(*reader), "old listing");
  close_file(*reader);
}

TEST_F(file_services_test, target_keeps_its_host_name_or_gets_the_dos_name_in_capitals) {
  make_file("bbs/dir", "old");
  make_file("bbs/longfilename.txt", "long");
  replace("DIR", "a");
  replace("new.txt", "b");
  replace("NEWER.", "c");
  replace("longfi~1.txt", "d");
  replace("verylongname.text", "e");
  EXPECT_EQ(host_names("bbs"), (std::vector<std::string>{"NEW.TXT", "NEWER", "VERYLONG.TEX", "dir",
                                                         "longfilename.txt"}));
  EXPECT_EQ(read_host_file(host("bbs/dir")), "a");
  EXPECT_EQ(read_host_file(host("bbs/longfilename.txt")), "d");
  replace("\\bbs\\VERYLONGNAME.TEXT", "f");  // cut to 8.3, as DOS does, so the same file
  EXPECT_EQ(read_host_file(host("bbs/VERYLONG.TEX")), "f");
  // Names made just now are found at once: the folder's names were refreshed.
  EXPECT_EQ(find_host_name("NEW.TXT"), "NEW.TXT");
  result<int> opened = open_file_for_reading("NEWER");
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_all(*opened), "c");
  close_file(*opened);
}

TEST_F(file_services_test, append_opens_the_target_itself) {
  make_file("bbs/log", "one\r\n");
  replace("LOG", "two\r\n", true);
  replace("NEWLOG", "first\r\n", true);
  EXPECT_EQ(read_host_file(host("bbs/log")), "one\r\ntwo\r\n");
  EXPECT_EQ(read_host_file(host("bbs/NEWLOG")), "first\r\n");
  EXPECT_EQ(host_names("bbs"), (std::vector<std::string>{"NEWLOG", "log"}));
}

TEST_F(file_services_test, abandoned_or_failed_replacements_leave_the_target_as_it_was) {
  make_file("bbs/DIR", "old");
  result<replacement_file> file = begin_replacement("DIR", false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_replacement(*file, "partial"));
  abandon_replacement(*file);
  EXPECT_EQ(host_names("bbs"), std::vector<std::string>{"DIR"});
  EXPECT_EQ(read_host_file(host("bbs/DIR")), "old");

  fs::create_directories(host("bbs/area"));
  struct error_case {
    std::string name;
    int error;
  };
  for (const error_case& c : std::vector<error_case>{{"AREA", EISDIR},
                                                     {"\\NOPE\\DIR", ENOENT},
                                                     {"DIR\\X", ENOTDIR},
                                                     {"A.B.C", EINVAL},
                                                     {"A+B", EINVAL},
                                                     {"", ENOENT},
                                                     {"AREA\\", ENOENT}}) {
    for (bool append : {false, true}) {
      result<replacement_file> failed = begin_replacement(c.name, append);
      EXPECT_FALSE(failed) << c.name;
      EXPECT_EQ(failed.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(host_names("bbs"), (std::vector<std::string>{"DIR", "area"}));
}

// A full disk: the write fails with the host's error and the commit is not
// made, so the old file stays.
TEST_F(file_services_test, write_errors_come_back_as_errno) {
  make_file("bbs/DIR", "old");
  result<replacement_file> begun = begin_replacement("DIR", false);
  ASSERT_TRUE(begun);
  replacement_file& file = *begun;
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) {
    abandon_replacement(file);
    GTEST_SKIP() << "no /dev/full";
  }
  posix::owned_fd written(file.file.release());
  file.file.reset(full);
  EXPECT_EQ(write_replacement(file, "new listing").error(), ENOSPC);
  file.file = std::move(written);
  abandon_replacement(file);
  EXPECT_EQ(read_host_file(host("bbs/DIR")), "old");
  EXPECT_EQ(host_names("bbs"), std::vector<std::string>{"DIR"});
}

class file_confinement_test : public file_services_test, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    file_services_test::SetUp();
    fs::create_directories(host("outside"));
    fs::create_symlink("../../outside/LOG", host("bbs/log"));
    fs::create_symlink(base_ + "/outside/DIR", host("bbs/dir"));
    std::ofstream(base_ + "/outside/DIR") << "beside";
    force_component_walk(GetParam());
  }
};

TEST_P(file_confinement_test, links_never_lead_a_write_out_of_the_drive) {
  replace("LOG", "appended", true);
  EXPECT_EQ(read_host_file(host("outside/LOG")), "appended");
  EXPECT_FALSE(fs::exists(base_ + "/outside/LOG"));

  // The link's target counts from the drive's root, so nothing is found.
  EXPECT_EQ(open_file_for_reading("DIR").error(), ENOENT);
  // Replacing renames over the link itself.
  replace("DIR", "replaced");
  EXPECT_FALSE(fs::is_symlink(host("bbs/dir")));
  EXPECT_EQ(read_host_file(host("bbs/dir")), "replaced");
  EXPECT_EQ(read_host_file(base_ + "/outside/DIR"), "beside");
}

INSTANTIATE_TEST_SUITE_P(resolution, file_confinement_test, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "component_walk" : "openat2";
                         });

}  // namespace
}  // namespace dos
