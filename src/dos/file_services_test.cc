#include "dos/file_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos_names.h"
#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "dos/folder_writes.h"
#include "dos/test_hooks.h"
#include "host/posix.h"
#include "host/test_hooks.h"
#include "support/ended_process.h"
#include "support/host_files.h"
#include "support/non_regular_files.h"
#include "support/ordinary_user.h"
#include "support/resolution_param.h"
#include "support/temporary_drive.h"

namespace dos {
namespace {

namespace fs = std::filesystem;
using quendar_test::read_host_file;

// The owner, group and permissions (07777) of a host file, links not followed.
struct host_attributes {
  unsigned owner_id = 0;
  unsigned group_id = 0;
  unsigned permissions = 0;
  bool operator==(const host_attributes&) const = default;
};

std::ostream& operator<<(std::ostream& out, const host_attributes& attributes) {
  return out << attributes.owner_id << ":" << attributes.group_id << " 0" << std::oct
             << attributes.permissions << std::dec;
}

host_attributes attributes_of(const std::string& path) {
  const host::result<host::posix::file_status> status =
      host::posix::status_of_entry(host::posix::at_working_directory, path);
  if (!status) return {~0u, ~0u, 0};
  return {status->owner_id, status->group_id, status->permissions};
}

void set_attributes(const std::string& path, const host_attributes& attributes) {
  // The owner first: a change of owner clears set-ID bits that the mode then sets.
  quendar_test::set_host_owner(path, attributes.owner_id, attributes.group_id);
  fs::permissions(path, fs::perms(attributes.permissions));
}

using quendar_test::a_group_of_this_user;
using quendar_test::scoped_umask;

constexpr unsigned nobody = quendar_test::nobody_id;

// A throwaway drive with \BBS current; base/outside lies beside the drive.
class file_services_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/bbs");
    fs::create_directories(base_ + "/outside");
    ASSERT_EQ(quendar_test::mount_as_drive(root_), "");
    ASSERT_TRUE(change_directory("\\BBS"));
  }
  void TearDown() override { host::force_component_walk(false); }

  std::string host(const std::string& path) const { return root_ + "/" + path; }
  void make_file(const std::string& path, const std::string& content) {
    std::ofstream(host(path), std::ios::binary) << content;
  }
  static std::string read_all(int fd) {
    std::string text;
    char buffer[7];  // small, so reading takes several calls
    for (;;) {
      host::result<std::size_t> count = read_file(fd, buffer);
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
    host::result<replacement_file> file = begin_replacement(dos_name, append);
    ASSERT_TRUE(file) << dos_name << ": " << file.error();
    ASSERT_TRUE(write_replacement(*file, text));
    ASSERT_TRUE(commit_replacement(*file));
  }

  // Under /tmp, which every user may pass through: one test writes on the
  // drive as an ordinary user.
  quendar_test::temporary_folder folder_{"quendar-files-", "/tmp"};
  const std::string base_ = folder_.path().string();
  const std::string root_ = base_ + "/drive";
};

TEST_F(file_services_test, reads_a_file_by_its_dos_name) {
  make_file("bbs/DIR", "listing\r\nline two\r\n");
  for (const char* name : {"DIR.", "dir", "DIR", "\\BBS\\DIR", "..\\BBS\\DIR."}) {
    host::result<int> opened = open_file_for_reading(name);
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
    host::result<int> opened = open_file_for_reading(c.name);
    EXPECT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  fs::create_directories(host("bbs/dir"));
  forget_drive_folder_names();  // made behind the drive, as by a program
  EXPECT_EQ(open_file_for_reading("DIR.").error(), ENOENT);
}

TEST_F(file_services_test, replacement_is_renamed_over_and_an_open_reader_keeps_the_old_file) {
  make_file("bbs/DIR", "old listing");
  host::result<int> reader = open_file_for_reading("DIR.");
  ASSERT_TRUE(reader);

  host::result<replacement_file> begun = begin_replacement("DIR", false);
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
  host::result<dos_file_location> made = locate_dos_file("NEW.TXT");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->host_name, "NEW.TXT");
  host::result<int> opened = open_file_for_reading("NEWER");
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
  host::result<replacement_file> file = begin_replacement("DIR", false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_replacement(*file, "partial"));
  abandon_replacement(*file);
  EXPECT_EQ(host_names("bbs"), std::vector<std::string>{"DIR"});
  EXPECT_EQ(read_host_file(host("bbs/DIR")), "old");

  fs::create_directories(host("bbs/area"));
  forget_drive_folder_names();  // made behind the drive, as by a program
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
      host::result<replacement_file> failed = begin_replacement(c.name, append);
      EXPECT_FALSE(failed) << c.name;
      EXPECT_EQ(failed.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(host_names("bbs"), (std::vector<std::string>{"DIR", "area"}));
}

// What a signal that ends the run removes: the hidden file of the one
// replacement under way, and nothing once it is committed or abandoned.
TEST_F(file_services_test, the_unfinished_replacement_alone_is_removed_for_a_signal) {
  make_file("bbs/DIR", "old");
  fs::create_directories(host("bbs/area"));
  for (const bool in_area : {false, true}) {
    SCOPED_TRACE(in_area ? "in a folder below" : "in the current folder");
    const std::string folder = in_area ? "bbs/area" : "bbs";
    host::result<replacement_file> begun = begin_replacement(in_area ? "AREA\\DIR" : "DIR", false);
    ASSERT_TRUE(begun) << begun.error();
    ASSERT_TRUE(write_replacement(*begun, "partial"));
    ASSERT_TRUE(fs::exists(host(folder + "/" + begun->temporary_name)));
    remove_unfinished_replacement();
    EXPECT_FALSE(fs::exists(host(folder + "/" + begun->temporary_name)));
    EXPECT_EQ(read_host_file(host("bbs/DIR")), "old");
  }

  // Once it is renamed or removed, the name is forgotten: a file made under
  // it again afterwards stays.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    host::result<replacement_file> begun = begin_replacement("AREA\\DIR", false);
    ASSERT_TRUE(begun);
    const std::string hidden = "bbs/area/" + begun->temporary_name;
    if (commit) {
      ASSERT_TRUE(commit_replacement(*begun));
    } else {
      abandon_replacement(*begun);
    }
    make_file(hidden, "not ours to remove");
    remove_unfinished_replacement();
    EXPECT_TRUE(fs::exists(host(hidden)));
    fs::remove(host(hidden));
  }
  EXPECT_EQ(read_host_file(host("bbs/DIR")), "old");
}

// A run killed while it wrote a listing left its hidden file; the next
// replacement in that folder removes it, and only what is certainly such a
// leftover: our exact name, a regular file of this user's, its process gone.
TEST_F(file_services_test, a_replacement_removes_what_a_killed_run_left_there_and_nothing_else) {
  const long long ended = quendar_test::an_ended_process_id();
  const long long running = 1;  // init: there as long as the host is
  const std::string left = make_own_temporary_name(static_cast<unsigned long long>(ended), 1);
  struct leftover_case {
    std::string name;
    bool removed;
    bool another_users = false;  // owned by nobody (only root can give it away)
  };
  const leftover_case cases[] = {
      {left, true},
      {make_own_temporary_name(static_cast<unsigned long long>(ended), 7), true},
      {make_own_temporary_name(static_cast<unsigned long long>(ended), 8), false, true},
      {make_own_temporary_name(static_cast<unsigned long long>(running), 1), false},
      {make_own_temporary_name(static_cast<unsigned long long>(host::posix::process_id()), 99),
       false},
      {".quendar." + std::to_string(ended) + ".tmp", false},
      {".quendar." + std::to_string(ended) + ".1.tmp.keep", false},
      {".quendar.x" + std::to_string(ended) + ".1.tmp", false},
      {"quendar." + std::to_string(ended) + ".1.tmp", false},
  };
  fs::create_directories(host("bbs/area"));
  for (const leftover_case& c : cases) {
    if (c.another_users && !quendar_test::runs_as_root()) continue;
    make_file("bbs/area/" + c.name, "partial");
    if (c.another_users) {
      quendar_test::set_host_owner(host("bbs/area/" + c.name), quendar_test::nobody_id,
                                   quendar_test::nobody_id);
    }
  }
  fs::create_directory(
      host("bbs/area/" + make_own_temporary_name(static_cast<unsigned long long>(ended), 2)));
  fs::create_symlink(
      host("bbs/area/" + left),
      host("bbs/area/" + make_own_temporary_name(static_cast<unsigned long long>(ended), 3)));
  replace("AREA\\DIR", "listing");
  for (const leftover_case& c : cases) {
    if (c.another_users && !quendar_test::runs_as_root()) continue;
    EXPECT_EQ(fs::exists(host("bbs/area/" + c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(
      host("bbs/area/" + make_own_temporary_name(static_cast<unsigned long long>(ended), 2))));
  EXPECT_TRUE(fs::is_symlink(
      host("bbs/area/" + make_own_temporary_name(static_cast<unsigned long long>(ended), 3))));
  EXPECT_EQ(read_host_file(host("bbs/area/DIR")), "listing");
}

// A full disk: the write fails with the host's error and the commit is not
// made, so the old file stays.
TEST_F(file_services_test, write_errors_come_back_as_errno) {
  make_file("bbs/DIR", "old");
  host::result<replacement_file> begun = begin_replacement("DIR", false);
  ASSERT_TRUE(begun);
  replacement_file& file = *begun;
  host::result<host::posix::owned_fd> full =
      host::posix::open_at(host::posix::at_working_directory, "/dev/full", host::posix::open_write);
  if (!full) {
    abandon_replacement(file);
    GTEST_SKIP() << "no /dev/full";
  }
  host::posix::owned_fd written(file.file.release());
  file.file = std::move(*full);
  EXPECT_EQ(write_replacement(file, "new listing").error(), ENOSPC);
  file.file = std::move(written);
  abandon_replacement(file);
  EXPECT_EQ(read_host_file(host("bbs/DIR")), "old");
  EXPECT_EQ(host_names("bbs"), std::vector<std::string>{"DIR"});
}

TEST_F(file_services_test, replacement_keeps_the_mode_of_the_file_it_replaces) {
  struct mode_case {
    const char* what;
    std::optional<unsigned> old_mode;  // none: no old file
    unsigned umask;
    bool append;
    unsigned expected;
  };
  const mode_case cases[] = {
      {"0664 under 077", 0664, 077, false, 0664},
      {"0600 under 077", 0600, 077, false, 0600},
      {"0640 under 077", 0640, 077, false, 0640},
      {"0664 under 022", 0664, 022, false, 0664},
      {"0600 under 022", 0600, 022, false, 0600},
      {"0640 under 022", 0640, 022, false, 0640},
      {"0444 under 022, read-only", 0444, 022, false, 0444},
      {"new under 022", std::nullopt, 022, false, 0644},
      {"new under 077", std::nullopt, 077, false, 0600},
      {"new, appended, under 077", std::nullopt, 077, true, 0600},
  };
  for (const mode_case& c : cases) {
    fs::remove(host("bbs/DIR"));
    if (c.old_mode) {
      make_file("bbs/DIR", "old");
      fs::permissions(host("bbs/DIR"), fs::perms(*c.old_mode));
    }
    {
      const scoped_umask mask(c.umask);
      replace("DIR", "new listing", c.append);
    }
    EXPECT_EQ(attributes_of(host("bbs/DIR")).permissions, c.expected) << c.what;
    EXPECT_EQ(read_host_file(host("bbs/DIR")), "new listing") << c.what;
  }
  EXPECT_EQ(host_names("bbs"), std::vector<std::string>{"DIR"}) << "no temporary left";
}

// A link is replaced by a file of its own, which owes the link's target nothing.
TEST_F(file_services_test, replaced_link_gives_a_file_with_the_mode_of_a_new_one) {
  make_file("bbs/OLD", "target");
  fs::permissions(host("bbs/OLD"), fs::perms(0600));
  fs::create_symlink("OLD", host("bbs/dir"));
  {
    const scoped_umask mask(022);
    replace("DIR", "new listing");
  }
  EXPECT_FALSE(fs::is_symlink(host("bbs/dir")));
  EXPECT_EQ(attributes_of(host("bbs/dir")).permissions, 0644u);
  EXPECT_EQ(attributes_of(host("bbs/OLD")).permissions, 0600u);
}

// The fault this guards against: root, with umask 027, replaced a listing of
// nobody:nogroup 0664 by one of root:root 0640 that the board could not read.
// Only root may give a file away: as an ordinary user the old files are its
// own, in a group it is in (another than its own where it has one), and keep
// that group and their mode, set-ID bits too.
TEST_F(file_services_test, replacement_keeps_the_owner_and_group) {
  const host_attributes cases[] = {
      {nobody, nobody, 0664},
      {nobody, 0, 0640},
      {1, nobody, 02775},  // set-group-ID kept with the group
      {nobody, nobody, 06755},
  };
  for (host_attributes old : cases) {
    if (!quendar_test::runs_as_root())
      old = {quendar_test::this_user_id(), a_group_of_this_user(), old.permissions};
    make_file("bbs/DIR", "old");
    set_attributes(host("bbs/DIR"), old);
    ASSERT_EQ(attributes_of(host("bbs/DIR")), old);
    {
      const scoped_umask mask(027);
      replace("DIR", "new listing");
    }
    EXPECT_EQ(attributes_of(host("bbs/DIR")), old);
    EXPECT_EQ(read_host_file(host("bbs/DIR")), "new listing");
  }
}

// An ordinary user cannot give its new file away: it keeps a group it is a
// member of, and drops the set-ID bits of an owner or group it could not
// keep, so that nothing becomes set-ID to it. As root, set up with old files
// of others and run in a child that has become nobody:nogroup, also a member
// of group 1; as an ordinary user, over its own files alone.
TEST_F(file_services_test, replacement_by_an_ordinary_user_keeps_what_it_may) {
  struct owner_case {
    const char* name;
    host_attributes old;
    host_attributes expected;
  };
  const bool root = quendar_test::runs_as_root();
  const unsigned user = root ? nobody : quendar_test::this_user_id();
  const unsigned group = root ? nobody : quendar_test::this_group_id();
  const unsigned member_of = root ? 1 : a_group_of_this_user();
  std::vector<owner_case> cases = {
      {"OWN", {user, group, 06775}, {user, group, 06775}},
      {"MEMBER", {user, member_of, 06775}, {user, member_of, 06775}},
  };
  const owner_case of_others[] = {
      {"NONE", {0, 0, 06775}, {nobody, nobody, 0775}},
      {"GROUP", {0, 1, 06775}, {nobody, 1, 02775}},
      {"PLAIN", {0, 0, 0640}, {nobody, nobody, 0640}},
  };
  if (root) cases.insert(cases.end(), std::begin(of_others), std::end(of_others));
  for (const owner_case& c : cases) {
    make_file(std::string("bbs/") + c.name, "old");
    set_attributes(host(std::string("bbs/") + c.name), c.old);
    ASSERT_EQ(attributes_of(host(std::string("bbs/") + c.name)), c.old) << c.name;
  }
  fs::permissions(base_, fs::perms(0755));
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(host("bbs"), fs::perms(0777));
  const auto replace_each = [&] {
    const scoped_umask mask(022);
    for (const owner_case& c : cases) {
      host::result<replacement_file> file = begin_replacement(c.name, false);
      ASSERT_TRUE(file) << c.name << ": " << file.error();
      ASSERT_TRUE(write_replacement(*file, "new")) << c.name;
      ASSERT_TRUE(commit_replacement(*file)) << c.name;
    }
  };
  EXPECT_EQ(quendar_test::run_as_ordinary_user(replace_each, {member_of}), "");
  for (const owner_case& c : cases) {
    EXPECT_EQ(attributes_of(host(std::string("bbs/") + c.name)), c.expected) << c.name;
    EXPECT_EQ(read_host_file(host(std::string("bbs/") + c.name)), "new") << c.name;
  }
}

// A path handle refuses fchown and fchmod: the listing is renamed over its
// target all the same, with the mode it was created with.
TEST_F(file_services_test, failing_to_set_the_mode_does_not_lose_the_listing) {
  make_file("bbs/DIR", "old");
  fs::permissions(host("bbs/DIR"), fs::perms(0640));
  const scoped_umask mask(022);
  host::result<replacement_file> begun = begin_replacement("DIR", false);
  ASSERT_TRUE(begun);
  replacement_file& file = *begun;
  ASSERT_TRUE(write_replacement(file, "new listing"));
  ASSERT_TRUE(file.file.close());
  auto handle =
      host::posix::open_at(file.target.folder.get(), file.temporary_name, host::posix::open_path);
  ASSERT_TRUE(handle);
  file.file = std::move(*handle);
  ASSERT_TRUE(commit_replacement(file));
  EXPECT_EQ(read_host_file(host("bbs/DIR")), "new listing");
  EXPECT_EQ(attributes_of(host("bbs/DIR")).permissions, 0644u);
  EXPECT_EQ(host_names("bbs"), std::vector<std::string>{"DIR"});
}

// Links lead as the host leads them, inside the drive only: bbs/log and
// bbs/dir lead out of it (by ".." above its root, and by an absolute path
// beside it), bbs/inlog and bbs/absin to drive/outside inside it.
class file_confinement_test : public file_services_test, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    file_services_test::SetUp();
    fs::create_directories(host("outside"));
    make_file("outside/LOG", "log:");
    make_file("outside/ABS", "abs:");
    fs::create_symlink("../../outside/LOG", host("bbs/log"));
    fs::create_symlink(base_ + "/outside/DIR", host("bbs/dir"));
    fs::create_symlink("../outside/LOG", host("bbs/inlog"));
    fs::create_symlink(fs::canonical(root_).string() + "/outside/ABS", host("bbs/absin"));
    std::ofstream(base_ + "/outside/DIR") << "beside";
    host::force_component_walk(GetParam());
  }
};

TEST_P(file_confinement_test, links_never_lead_a_write_out_of_the_drive) {
  replace("INLOG", "appended", true);
  EXPECT_EQ(read_host_file(host("outside/LOG")), "log:appended");
  replace("ABSIN", "appended", true);
  EXPECT_EQ(read_host_file(host("outside/ABS")), "abs:appended");

  // Out of the drive, a link is not followed: nothing is appended or read there.
  EXPECT_EQ(begin_replacement("LOG", true).error(), host::posix::outside_root_error);
  EXPECT_FALSE(fs::exists(base_ + "/outside/LOG"));
  EXPECT_EQ(read_host_file(host("outside/LOG")), "log:appended")
      << "not read as if the drive were /";
  EXPECT_EQ(open_file_for_reading("DIR").error(), host::posix::outside_root_error);
  // Replacing renames over the link itself.
  replace("DIR", "replaced");
  EXPECT_FALSE(fs::is_symlink(host("bbs/dir")));
  EXPECT_EQ(read_host_file(host("bbs/dir")), "replaced");
  EXPECT_EQ(read_host_file(base_ + "/outside/DIR"), "beside");
}

// A FIFO where the listing goes (or is read from) made a plain open wait for
// its other end for ever; renamed over, a FIFO or device would vanish. Read,
// replaced or appended to, a special file is refused at once and stays as it
// was, whether it is named directly or through a link inside the drive.
TEST_P(file_confinement_test, special_files_are_neither_read_nor_written_and_nothing_waits) {
  fs::remove(host("bbs/dir"));
  for (const quendar_test::special_file_case& special : quendar_test::special_file_cases()) {
    for (const bool through_link : {false, true}) {
      SCOPED_TRACE(std::string(special.what) + (through_link ? " through a link" : ""));
      const std::string special_path = host(through_link ? "bbs/special" : "bbs/dir");
      if (!quendar_test::make_special_file(special_path, special.kind)) {
        ASSERT_EQ(special.kind, quendar_test::special_kind::device);
        ASSERT_FALSE(quendar_test::runs_as_root()) << "root may make a device";
        continue;
      }
      if (through_link) fs::create_symlink("special", host("bbs/dir"));
      forget_drive_folder_names();  // made behind the drive, as by a program
      const fs::file_type kind = fs::symlink_status(special_path).type();
      const std::vector<std::string> names_before = host_names("bbs");
      EXPECT_EQ(open_file_for_reading("DIR").error(), host::posix::special_file_error);
      for (const bool append : {false, true}) {
        EXPECT_EQ(begin_replacement("DIR", append).error(), host::posix::special_file_error)
            << append;
      }
      EXPECT_EQ(host_names("bbs"), names_before) << "no temporary left";
      EXPECT_EQ(fs::symlink_status(special_path).type(), kind);
      EXPECT_EQ(fs::is_symlink(host("bbs/dir")), through_link);
      fs::remove(special_path);
      fs::remove(host("bbs/dir"));
    }
  }
  // A FIFO made after the target was judged missing is not waited on either.
  host::result<dos_file_location> location = locate_dos_file("LATE");
  ASSERT_TRUE(location);
  ASSERT_FALSE(location->host_name);
  ASSERT_TRUE(quendar_test::make_special_file(host("bbs/LATE"), quendar_test::special_kind::fifo));
  EXPECT_EQ(open_for_append(*location, "LATE").error(), host::posix::special_file_error);
  EXPECT_TRUE(fs::is_fifo(host("bbs/LATE")));
}

INSTANTIATE_TEST_SUITE_P(resolution, file_confinement_test, testing::Values(false, true),
                         quendar_test::name_resolution);

}  // namespace
}  // namespace dos
