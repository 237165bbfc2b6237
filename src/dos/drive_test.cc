#include "dos/drive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos/dos_names.h"
#include "dos/dos_path_resolution.h"
#include "dos/file_services.h"
#include "dos/test_hooks.h"
#include "support/drive_fixture.h"
#include "support/host_files.h"

namespace dos {
namespace {

using quendar_test::dos_names_of;
using quendar_test::drive_test;
using quendar_test::look_up_host_name;
namespace fs = std::filesystem;

TEST_F(drive_test, mount_names_the_setting_and_folder_when_it_cannot_be_the_drive) {
  std::string missing = base_ + "/missing";
  std::string message = mount_drive({'C', missing}, "").value_or(host::refusal{}).text;
  EXPECT_NE(message.find("QUENDAR_DRIVE"), std::string::npos) << message;
  EXPECT_NE(message.find(missing), std::string::npos) << message;
  EXPECT_NE(message.find("does not exist"), std::string::npos) << message;

  std::string file = base_ + "/outside/SECRET.TXT";
  message = mount_drive({'C', file}, "").value_or(host::refusal{}).text;
  EXPECT_NE(message.find(file), std::string::npos) << message;
  EXPECT_NE(message.find("is not a folder"), std::string::npos) << message;
}

TEST_F(drive_test, mount_starts_in_the_working_directory_when_it_lies_inside) {
  make_folder("bbs/Mail");
  make_folder(".hidden/deep");
  mount(host("bbs/Mail"));
  EXPECT_EQ(current_dos_path(), "\\BBS\\MAIL");
  EXPECT_EQ(drive_letter(), 'C');

  mount(base_ + "/outside");
  EXPECT_EQ(current_dos_path(), "\\");
  fs::create_directories(root_ + "x");
  mount(root_ + "x");  // a sibling whose name starts like the drive's
  EXPECT_EQ(current_dos_path(), "\\");
  mount(host(".hidden/deep"));  // no DOS name leads there
  EXPECT_EQ(current_dos_path(), "\\");

  ASSERT_FALSE(mount_drive({'D', root_ + "/bbs/"}, host("bbs/Mail")));
  EXPECT_EQ(current_dos_path(), "\\MAIL");
  EXPECT_EQ(drive_letter(), 'D');
}

TEST_F(drive_test, change_directory_takes_every_dos_form) {
  make_folder("bbs/Mail/sub");
  make_folder("bbs/news.old");
  make_folder("bbs/Long Area Name");
  make_file("bbs/users.dat", "x");
  mount();
  struct cd_case {
    std::string from, path, expected;  // expected "" means the change fails
    int error = 0;                     // with this reason
  };
  for (const cd_case& c : std::vector<cd_case>{
           {"\\", "\\BBS", "\\BBS"},
           {"\\", "bbs", "\\BBS"},
           {"\\", "\\bbs\\mail   ", "\\BBS\\MAIL"},
           {"\\", "\\BBS\\MAIL\\SUB", "\\BBS\\MAIL\\SUB"},
           {"\\", "\\BBS\\NEWS     OLD", "\\BBS\\NEWS.OLD"},
           {"\\", "\\BBS\\NEWS     OLD   ", "\\BBS\\NEWS.OLD"},
           {"\\", "\\BBS\\news.old", "\\BBS\\NEWS.OLD"},
           {"\\", "\\BBS\\LONGAR~1", "\\BBS\\LONGAR~1"},
           {"\\", "\\BBS\\MAIL.", "\\BBS\\MAIL"},
           {"\\", "C:\\BBS", "\\BBS"},
           {"\\", "c:bbs", "\\BBS"},
           {"\\", "\\BBS\\\\MAIL\\", "\\BBS\\MAIL"},
           {"\\", "..", "\\"},
           {"\\", "\\..\\..\\BBS", "\\BBS"},
           {"\\BBS", "MAIL", "\\BBS\\MAIL"},
           {"\\BBS", ".\\MAIL\\.", "\\BBS\\MAIL"},
           {"\\BBS\\MAIL\\SUB", "..", "\\BBS\\MAIL"},
           {"\\BBS\\MAIL\\SUB", "..\\..\\..\\..\\..", "\\"},
           {"\\BBS\\MAIL", "..\\NEWS     OLD", "\\BBS\\NEWS.OLD"},
           {"\\BBS\\MAIL", "\\", "\\"},
           {"\\BBS\\MAIL", "", "\\BBS\\MAIL"},
           {"\\", "\\NOPE", "", ENOENT},
           {"\\", "\\BBS\\USERS.DAT", "", ENOTDIR},
           {"\\", "\\BBS\\USERS.DAT\\..", "", ENOTDIR},
           {"\\", "\\BBS\\NEWS     OLX", "", ENOENT},
           {"\\", "\\BBS\\Long Area Name", "", ENOENT},
           {"\\", "D:\\BBS", "", ENOENT},
           {"\\BBS", "\\BBS\\MAIL\\...", "", ENOENT},
       }) {
    ASSERT_TRUE(change_directory(c.from)) << c.from;
    const host::result<void> changed = change_directory(c.path);
    SCOPED_TRACE("CD \"" + c.path + "\" from " + c.from);
    EXPECT_EQ(changed.ok(), !c.expected.empty());
    EXPECT_EQ(changed.error(), c.error);
    EXPECT_EQ(current_dos_path(), c.expected.empty() ? c.from : c.expected);
  }
}

TEST_F(drive_test, current_folder_follows_the_changes) {
  make_folder("bbs/mail");
  make_file("bbs/mail/MARK", "here");
  mount();
  ASSERT_TRUE(change_directory("\\BBS\\MAIL"));
  auto opened = host::posix::open_at(current_folder_fd(), "MARK", host::posix::open_read);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(read_all(opened->get()), "here");
  EXPECT_FALSE(change_directory("\\NOPE"));
  EXPECT_EQ(look_up_host_name("mark"), "MARK");
}

// The host names, not the DOS ones, below the folder as mounted (its real
// path); a link on the way is kept as named.
TEST_F(drive_test, current_host_folder_names_the_current_directory_on_the_host) {
  make_folder("bbs/Mail");
  make_folder("bbs/long folder name");
  make_link("area", "bbs/Mail");
  fs::create_symlink(root_, base_ + "/drive-link");
  const std::string real = fs::canonical(root_).string();
  struct host_folder_case {
    std::string drive_folder;
    const char* directory;
    std::string expected;
  };
  const host_folder_case cases[] = {
      {root_, "\\", real},
      {root_, "\\BBS\\MAIL", real + "/bbs/Mail"},
      {root_, "\\BBS\\LONGFO~1", real + "/bbs/long folder name"},
      {root_, "\\AREA", real + "/area"},
      {base_ + "/drive-link/", "\\BBS", real + "/bbs"},
      {"/", "\\", "/"},
  };
  for (const host_folder_case& c : cases) {
    ASSERT_FALSE(mount_drive({'C', c.drive_folder}, "")) << c.drive_folder;
    ASSERT_TRUE(change_directory(c.directory)) << c.directory;
    EXPECT_EQ(current_host_folder(), c.expected) << c.drive_folder << " " << c.directory;
  }
  mount();
  ASSERT_TRUE(change_directory("\\BBS\\MAIL"));
  const std::string found = current_host_folder() + "/..";
  EXPECT_EQ(fs::canonical(found).string(), real + "/bbs") << "a path the host can follow";
}

// A folder's names are read once and kept for the run: a change made behind
// the drive shows only once the drive forgot the folder, which it does where
// it writes a name itself (that folder alone) and after a program (every
// folder).
TEST_F(drive_test, names_are_kept_until_the_drive_writes_there_or_a_program_ran) {
  struct write_case {
    const char* what;
    bool append;
  };
  for (const write_case& c :
       {write_case{"a replaced listing", false}, write_case{"a file appended to", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    make_folder("AREA");
    make_folder("OTHER");
    make_file("AREA/A.TXT");
    make_file("OTHER/O.TXT");
    mount();
    ASSERT_TRUE(change_directory("\\AREA"));
    ASSERT_EQ(look_up_host_name("A.TXT"), "A.TXT");
    ASSERT_TRUE(list_folder("\\OTHER"));
    const unsigned long long reads = count_folder_reads();
    make_file("AREA/B.TXT");
    make_file("OTHER/P.TXT");
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(look_up_host_name("A.TXT"), "A.TXT");
    EXPECT_EQ(look_up_host_name("B.TXT"), std::nullopt);
    EXPECT_EQ(count_folder_reads(), reads);

    host::result<replacement_file> file = begin_replacement("NEW", c.append);
    ASSERT_TRUE(file);
    ASSERT_TRUE(commit_replacement(*file));
    EXPECT_EQ(look_up_host_name("NEW"), "NEW");
    EXPECT_EQ(look_up_host_name("B.TXT"), "B.TXT");
    EXPECT_EQ(count_folder_reads(), reads + 1);
    auto other = list_folder("\\OTHER");
    ASSERT_TRUE(other);
    EXPECT_EQ(dos_names_of(*other), std::set<std::string>{"O.TXT"});
    EXPECT_EQ(count_folder_reads(), reads + 1);

    forget_drive_folder_names();
    other = list_folder("\\OTHER");
    ASSERT_TRUE(other);
    EXPECT_EQ(dos_names_of(*other), (std::set<std::string>{"O.TXT", "P.TXT"}));
    EXPECT_EQ(count_folder_reads(), reads + 3) << "the root and OTHER";
  }
}

TEST_F(drive_test, own_hidden_temporary_leaves_the_names_cached) {
  ASSERT_NO_FATAL_FAILURE(enter_area_with_cached_names());
  std::optional<replacement_file> file;
  ASSERT_NO_FATAL_FAILURE(begin_replacement_keeping_names(file));
  abandon_replacement(*file);
  // Once the temporary is gone again the names still hold.
  EXPECT_EQ(look_up_host_name("A.TXT"), "A.TXT");
  EXPECT_EQ(look_up_host_name("DIR"), std::nullopt);

  host::result<replacement_file> second = begin_replacement("DIR", false);
  ASSERT_TRUE(second);
  ASSERT_TRUE(commit_replacement(*second));
  // The rename over the target is a visible change.
  EXPECT_EQ(look_up_host_name("DIR"), "DIR");
}

TEST_F(drive_test, names_cache_stays_small_and_keeps_the_folders_in_use) {
  constexpr int areas = 100;
  make_areas(areas);
  mount();
  const unsigned long long reads = count_folder_reads();
  for (int i = 0; i < areas; ++i) {
    const std::string area = "A" + std::to_string(i);
    ASSERT_TRUE(change_directory("\\BBS\\" + area)) << area;
    ASSERT_EQ(look_up_host_name("FILE.TXT"), "FILE.TXT") << area;
    ASSERT_LE(count_cached_folders(), 32u);
  }
  // Each area once, the root and \BBS once for all of them.
  EXPECT_EQ(count_folder_reads(), reads + areas + 2);
}

// A folder is read once however often it is looked up, whatever its dates:
// a tree unpacked from another machine may be dated ahead.
TEST_F(drive_test, folders_are_read_once_however_they_are_dated) {
  make_folder("AREA");
  make_file("AREA/A.TXT");
  for (const bool dated_ahead : {false, true}) {
    SCOPED_TRACE(dated_ahead ? "folder dated a year ahead" : "folder dated now");
    if (dated_ahead) {
      ASSERT_NO_FATAL_FAILURE(date_a_year_ahead("AREA"));
    }
    mount();
    ASSERT_TRUE(change_directory("\\AREA"));
    const unsigned long long reads = count_folder_reads();
    for (int i = 0; i < 201; ++i)
      ASSERT_EQ(look_up_host_name("A.TXT"), "A.TXT");
    EXPECT_EQ(count_folder_reads() - reads, 1u);
  }
}

// A pass over areas all dated a year ahead, \BBS and the root with them:
// each folder is read once, as when the dates are past.
TEST_F(drive_test, pass_over_areas_dated_ahead_reads_each_folder_once) {
  constexpr int areas = 100;
  make_areas(areas);
  for (int i = 0; i < areas; ++i)
    ASSERT_NO_FATAL_FAILURE(date_a_year_ahead("BBS/A" + std::to_string(i)));
  ASSERT_NO_FATAL_FAILURE(date_a_year_ahead("BBS"));
  ASSERT_NO_FATAL_FAILURE(date_a_year_ahead(""));
  mount();
  EXPECT_EQ(count_reads_of_pass(areas), areas + 2ULL);
}

TEST_F(drive_test, aliases_stay_the_same_across_mounts) {
  for (const char* name : {"zz long one", "aa long one", "mm long one"})
    make_file(name);
  mount();
  auto first = list_folder("");
  ASSERT_TRUE(first);
  mount();
  auto second = list_folder("");
  ASSERT_TRUE(second);
  std::set<std::pair<std::string, std::string>> a, b;
  for (const auto& e : *first)
    a.emplace(e.host_name, e.dos_name);
  for (const auto& e : *second)
    b.emplace(e.host_name, e.dos_name);
  EXPECT_EQ(a, b);
  EXPECT_EQ(look_up_host_name("AALONG~1"), "aa long one");
  EXPECT_EQ(look_up_host_name("MMLONG~1"), "mm long one");
}

TEST_F(drive_test, serial_is_stable_for_a_folder_and_free_bytes_are_known) {
  mount();
  unsigned int serial = volume_serial();
  mount();
  EXPECT_EQ(volume_serial(), serial);
  ASSERT_FALSE(mount_drive({'C', base_ + "/outside"}, ""));
  EXPECT_NE(volume_serial(), serial);
  EXPECT_GT(free_bytes_on_drive(), 0u);
}

TEST_F(drive_test, current_folder_is_named_and_dated_as_dos_shows_it) {
  make_folder("bbs/news.old");
  quendar_test::set_modification_time(host("bbs/news.old"), 758542320);
  mount();
  EXPECT_EQ(current_dos_path(), "\\");
  ASSERT_TRUE(change_directory("\\bbs\\NEWS     OLD"));
  EXPECT_EQ(current_dos_path(), "\\BBS\\NEWS.OLD");
  EXPECT_EQ(current_folder_time(), 758542320);
  EXPECT_FALSE(change_directory("\\BBS\\NOPE"));
  EXPECT_EQ(current_dos_path(), "\\BBS\\NEWS.OLD");
}

}  // namespace
}  // namespace dos
