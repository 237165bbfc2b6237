#include "dos/drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/dir_listing.h"
#include "dos/dos_names.h"
#include "dos/file_services.h"
#include "dos/folder_read_ahead.h"
#include "dos/test_hooks.h"
#include "host/test_hooks.h"
#include "support/host_files.h"
#include "support/ordinary_user.h"
#include "support/refusal_text.h"
#include "support/temporary_drive.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

// Which of names the host lists first in folder: DOSBox numbers in that order.
std::string first_listed(const std::string& folder, const std::set<std::string>& names) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (names.contains(entry.path().filename().string())) return entry.path().filename().string();
  }
  return "";
}

std::set<std::string> dos_names_of(const std::vector<dos_entry>& entries);

// The host name the lookup every file operation makes (locate_dos_file)
// finds for dos_name in the current folder; std::nullopt for none.
std::optional<std::string> look_up_host_name(std::string_view dos_name) {
  host::result<dos_file_location> location = locate_dos_file(dos_name);
  if (!location) return std::nullopt;
  return location->host_name;
}

constexpr long long one_year_s = 365LL * 24 * 60 * 60;

// A throwaway drive in a unique temporary folder: base/drive is the drive,
// base/outside lies beside it and must never be reached through the drive.
class drive_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::create_directories(base_ + "/outside");
    std::ofstream(base_ + "/outside/SECRET.TXT") << "secret";
  }
  void TearDown() override {
    host::force_component_walk(false);
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  std::string host(const std::string& path) const { return root_ + "/" + path; }
  void make_folder(const std::string& path) { fs::create_directories(host(path)); }
  void make_file(const std::string& path, const std::string& content = "") {
    std::ofstream(host(path), std::ios::binary) << content;
  }
  void make_link(const std::string& path, const std::string& target) {
    fs::create_symlink(target, host(path));
  }
  // Dates path a year ahead, as a tree unpacked from another machine may be;
  // its ctime stays the file system's now.
  void date_a_year_ahead(const std::string& path) {
    quendar_test::set_modification_time(host(path), std::time(nullptr) + one_year_s);
  }
  void mount(std::string_view working_dir = "") {
    ASSERT_FALSE(mount_drive({'C', root_}, working_dir));
  }
  // \AREA with one file A.TXT, current, its names read.
  void enter_area_with_cached_names() {
    make_folder("AREA");
    make_file("AREA/A.TXT");
    mount();
    ASSERT_TRUE(change_directory("\\AREA"));
    ASSERT_EQ(look_up_host_name("A.TXT"), "A.TXT");
  }
  // Begins replacing DIR in the area enter_area_with_cached_names made
  // current; neither that nor listing the area then reads the folder, and the
  // listing shows A.TXT alone.
  void begin_replacement_keeping_names(std::optional<replacement_file>& file) {
    const unsigned long long reads = count_folder_reads();
    host::result<replacement_file> begun = begin_replacement("DIR", false);
    ASSERT_TRUE(begun);
    file = std::move(*begun);
    auto listed = list_folder("");
    ASSERT_TRUE(listed);
    EXPECT_EQ(count_folder_reads(), reads);
    EXPECT_EQ(dos_names_of(*listed), std::set<std::string>{"A.TXT"});
  }
  // \BBS\A0 .. \BBS\A<count - 1>, each with one file FILE.TXT.
  void make_areas(int count) {
    for (int i = 0; i < count; ++i) {
      make_folder("BBS/A" + std::to_string(i));
      make_file("BBS/A" + std::to_string(i) + "/FILE.TXT");
    }
  }
  // The folder reads of a pass over what make_areas made: into each area,
  // and its file looked up there.
  unsigned long long count_reads_of_pass(int count) {
    const unsigned long long reads = count_folder_reads();
    for (int i = 0; i < count; ++i) {
      const std::string area = "A" + std::to_string(i);
      EXPECT_TRUE(change_directory("\\BBS\\" + area)) << area;
      EXPECT_EQ(look_up_host_name("FILE.TXT"), "FILE.TXT") << area;
    }
    return count_folder_reads() - reads;
  }
  static std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
      host::result<std::size_t> count = read_file(fd, buffer);
      if (!count || *count == 0) return text;
      text.append(buffer, *count);
    }
  }

  // Under /tmp, which every user may pass through: one test reaches the
  // drive as an ordinary user.
  quendar_test::temporary_folder folder_{"quendar-drive-", "/tmp"};
  const std::string base_ = folder_.path().string();
  const std::string root_ = base_ + "/drive";
};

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

// The host path a message names for a DOS path: host names where the drive
// finds them, the DOS name a new file takes, links kept as named, and the
// rest as DOS names past a folder that cannot be found.
TEST_F(drive_test, host_path_of_a_dos_path_names_what_the_host_holds) {
  make_folder("bbs/Mail");
  make_folder("bbs/news.old");
  make_folder("bbs/Long Area Name");
  make_file("bbs/users.dat", "x");
  make_link("area", "bbs/Mail");
  mount();
  const std::string real = fs::canonical(root_).string();
  struct host_path_case {
    std::string directory, path, expected;
  };
  const host_path_case cases[] = {
      {"\\", "\\BBS\\USERS.DAT", real + "/bbs/users.dat"},
      {"\\BBS", "users.dat   ", real + "/bbs/users.dat"},
      {"\\BBS", "dir", real + "/bbs/DIR"},
      {"\\BBS", "DIR.", real + "/bbs/DIR"},
      {"\\BBS", "longfilename.txt", real + "/bbs/LONGFILE.TXT"},
      {"\\BBS", "MAIL", real + "/bbs/Mail"},
      {"\\BBS", "", real + "/bbs"},
      {"\\BBS\\MAIL", "..", real + "/bbs"},
      {"\\", "\\", real},
      {"\\", "\\BBS\\NEWS     OLD\\", real + "/bbs/news.old"},
      {"\\", "C:\\BBS\\LONGAR~1\\X.TXT", real + "/bbs/Long Area Name/X.TXT"},
      {"\\", "\\AREA\\DIR", real + "/area/DIR"},
      // Past what the drive cannot find or enter, as typed.
      {"\\", "\\BBS\\GONE\\DIR", real + "/bbs/GONE/DIR"},
      {"\\", "\\BBS\\gone\\.\\sub\\..\\x.", real + "/bbs/GONE/X"},
      {"\\BBS", "USERS.DAT\\DIR", real + "/bbs/users.dat/DIR"},
  };
  for (const host_path_case& c : cases) {
    ASSERT_TRUE(change_directory(c.directory)) << c.directory;
    EXPECT_EQ(describe_host_path(c.path), c.expected) << c.directory << " " << c.path;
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

TEST_F(drive_test, lookups_match_dos_names_and_aliases_in_any_case) {
  make_file("Users.Dat");
  make_file("longfilename.txt");
  make_file("DIR");
  make_file(".secret");
  make_file("readme.txt");
  make_file("README.TXT");
  mount();
  struct lookup_case {
    std::string name;
    std::optional<std::string> host;
  };
  for (const lookup_case& c : std::vector<lookup_case>{
           {"USERS.DAT", "Users.Dat"},
           {"users.dat", "Users.Dat"},
           {"LONGFI~1.TXT", "longfilename.txt"},
           {"longfi~1.txt", "longfilename.txt"},
           {"DIR.", "DIR"},
           {"dir", "DIR"},
           {".secret", std::nullopt},
           {"SECRET", std::nullopt},
           {"longfilename.txt", std::nullopt},
           {"NOPE", std::nullopt},
       }) {
    EXPECT_EQ(look_up_host_name(c.name), c.host) << c.name;
  }
  // Of case twins, the one the host lists first keeps the name.
  const std::string first = first_listed(root_, {"readme.txt", "README.TXT"});
  EXPECT_EQ(look_up_host_name("README.TXT"), first);
  EXPECT_EQ(look_up_host_name("readme~1.txt"), first == "README.TXT" ? "readme.txt" : "README.TXT");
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

std::set<std::string> dos_names_of(const std::vector<dos_entry>& entries) {
  std::set<std::string> names;
  for (const dos_entry& entry : entries)
    names.insert(entry.dos_name);
  return names;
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

TEST_F(drive_test, list_folder_gives_visible_entries_with_their_facts) {
  make_folder("bbs/mail");
  make_file("bbs/users.dat", std::string(512, 'u'));
  make_file("bbs/.hidden", "h");
  make_file("bbs/A Long Name.text", "abc");
  quendar_test::set_modification_time(host("bbs/users.dat"), 758542320);  // 1994-01-15
  mount();
  auto entries = list_folder("\\BBS");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  std::map<std::string, dos_entry> by_name;
  for (const auto& e : *entries)
    by_name[e.dos_name] = e;
  EXPECT_TRUE(by_name.at("MAIL").is_directory);
  EXPECT_EQ(by_name.at("MAIL").size, 0);
  EXPECT_EQ(by_name.at("USERS.DAT").size, 512);
  EXPECT_EQ(by_name.at("USERS.DAT").mtime, 758542320);
  EXPECT_FALSE(by_name.at("USERS.DAT").is_directory);
  EXPECT_EQ(by_name.at("ALONGN~1.TEX").host_name, "A Long Name.text");
  EXPECT_EQ(by_name.at("ALONGN~1.TEX").size, 3);

  ASSERT_TRUE(change_directory("\\BBS"));
  auto same = list_folder("");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 3u);
  auto root = list_folder("\\");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ(root->front().dos_name, "BBS");
}

// Each line shows the file that a lookup of its name finds, as DOSBox's
// DIR does: "q.." is named Q. and looked up as Q.
TEST_F(drive_test, list_folder_shows_for_each_name_the_file_its_lookup_finds) {
  make_folder("alone");
  make_folder("pair");
  make_file("alone/q..", "qqq");
  make_file("pair/q..", "qqq");
  make_file("pair/Q", "1");
  mount();
  auto alone = list_folder("\\ALONE");
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->empty()) << alone->front().dos_name;
  auto pair = list_folder("\\PAIR");
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->size(), 2u);
  for (const dos_entry& entry : *pair) {
    EXPECT_EQ(entry.host_name, "Q") << entry.dos_name;
    EXPECT_EQ(entry.size, 1) << entry.dos_name;
  }
}

// An 8.3 host name that looks like an alias, listed before the long name
// whose alias it would be, shares its name: both lines show the file the
// lookup finds (of two, the first).
TEST_F(drive_test, entries_dosbox_names_alike_show_the_file_it_finds) {
  make_file("ABCDEF~1.TXT", "plain");
  make_file("abcdefghij.txt", "long");
  mount();
  const bool shared = first_listed(root_, {"ABCDEF~1.TXT", "abcdefghij.txt"}) == "ABCDEF~1.TXT";
  auto entries = list_folder("\\");
  ASSERT_TRUE(entries);
  std::multimap<std::string, std::string> shown;
  for (const dos_entry& entry : *entries)
    shown.emplace(entry.dos_name, entry.host_name);
  if (shared) {
    EXPECT_EQ(shown, (std::multimap<std::string, std::string>{{"ABCDEF~1.TXT", "ABCDEF~1.TXT"},
                                                              {"ABCDEF~1.TXT", "ABCDEF~1.TXT"}}));
  } else {
    EXPECT_EQ(shown, (std::multimap<std::string, std::string>{{"ABCDEF~1.TXT", "abcdefghij.txt"},
                                                              {"ABCDEF~2.TXT", "ABCDEF~1.TXT"}}));
  }
  EXPECT_EQ(look_up_host_name("ABCDEF~1.TXT"), shared ? "ABCDEF~1.TXT" : "abcdefghij.txt");
}

// Hidden names are in no listing but take alias numbers as DOSBox gives
// them; the files this process writes beside a target take none.
TEST_F(drive_test, hidden_names_take_alias_numbers_and_own_temporaries_do_not) {
  make_file(".abcdefghij");
  make_file("abcdefghijk");
  make_file("quendarname.txt");
  // Made until the host lists one before the long name, which it would
  // otherwise push to QUENDA~2.TXT.
  bool temporary_first = false;
  for (unsigned n = 0; n < 64 && !temporary_first; ++n) {
    const std::string temporary = make_own_temporary_name(1, n);
    make_file(temporary);
    temporary_first = first_listed(root_, {temporary, "quendarname.txt"}) == temporary;
  }
  ASSERT_TRUE(temporary_first) << "the host lists no temporary before quendarname.txt";
  mount();
  const bool hidden_first = first_listed(root_, {".abcdefghij", "abcdefghijk"}) == ".abcdefghij";
  EXPECT_EQ(look_up_host_name(hidden_first ? "ABCDEF~2" : "ABCDEF~1"), "abcdefghijk");
  EXPECT_EQ(look_up_host_name(hidden_first ? "ABCDEF~1" : "ABCDEF~2"), std::nullopt);
  EXPECT_EQ(look_up_host_name("QUENDA~1.TXT"), "quendarname.txt");
  auto entries = list_folder("\\");
  ASSERT_TRUE(entries);
  for (const dos_entry& entry : *entries)
    EXPECT_FALSE(is_hidden_host_name(entry.host_name)) << entry.host_name;
}

TEST_F(drive_test, list_folder_reports_host_errors) {
  make_file("file", "x");
  make_folder("locked");
  mount();
  EXPECT_EQ(list_folder("\\NOPE").error(), ENOENT);
  EXPECT_EQ(list_folder("\\FILE").error(), ENOTDIR);
  auto empty = list_folder("\\LOCKED");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// "" when a folder without read permission gives EACCES, else what went wrong.
std::string check_unreadable_folder(const std::string& root) {
  if (mount_drive({'C', root}, "")) return "mount failed";
  if (const int error = list_folder("\\LOCKED").error(); error != EACCES)
    return "list_folder: " + std::to_string(error);
  if (const int error = open_dos_file("\\LOCKED\\X", host::posix::open_read).error();
      error != EACCES) {
    return "open_dos_file: " + std::to_string(error);
  }
  // Its names cannot be read, but the path can still be told.
  if (const std::string path = describe_host_path("\\LOCKED\\X");
      path != drive_host_folder() + "/locked/X") {
    return "describe_host_path: " + path;
  }
  return "";
}

// Root reads every folder, so the check runs as an ordinary user.
TEST_F(drive_test, unreadable_folder_gives_eacces) {
  make_folder("locked");
  make_file("locked/X");
  fs::permissions(host("locked"), fs::perms(0300));
  quendar_test::give_to_ordinary_user(root_);
  const auto check = [&] { EXPECT_EQ(check_unreadable_folder(root_), ""); };
  EXPECT_EQ(quendar_test::run_as_ordinary_user(check), "");
  fs::permissions(host("locked"), fs::perms(0700));  // else its owner cannot remove it
}

TEST_F(drive_test, open_dos_file_errors_are_the_hosts) {
  make_folder("bbs/dir");
  make_file("bbs/users.dat", "u");
  mount();
  struct error_case {
    std::string path;
    int error;
  };
  for (const error_case& c : std::vector<error_case>{{"\\BBS\\NOPE", ENOENT},
                                                     {"\\NOPE\\USERS.DAT", ENOENT},
                                                     {"\\BBS\\USERS.DAT\\X", ENOTDIR},
                                                     {"\\BBS\\DIR", ENOENT},
                                                     {"\\BBS\\", ENOENT},
                                                     {"\\BBS\\..", ENOENT}}) {
    EXPECT_EQ(open_dos_file(c.path, host::posix::open_read).error(), c.error) << c.path;
  }
  auto opened = open_dos_file("bbs\\USERS.DAT", host::posix::open_read);
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_all(opened->get()), "u");
}

// Every name but those with a control character (which would break a
// listing's lines) is listed, and opens under its DOS name unless that holds
// a "\\", which any path would take apart.
TEST_F(drive_test, host_names_of_any_bytes_are_listed_and_opened_by_their_dos_names) {
  make_folder("odd");
  std::vector<std::string> names;
  for (int c = 1; c < 256; ++c) {
    if (c == '/' || c == '.') continue;
    names.push_back("n" + std::string(1, static_cast<char>(c)) + "x.t" +
                    std::string(1, static_cast<char>(c)));
  }
  names.push_back("\n");
  names.push_back("a\\b");
  names.push_back("<DIR>");
  names.push_back(std::string(255, 'L'));
  std::set<std::string> expected;
  for (const std::string& name : names) {
    make_file("odd/" + name, name);
    const bool has_control = std::any_of(name.begin(), name.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (!has_control) expected.insert(name);
  }
  mount();
  auto entries = list_folder("\\ODD");
  ASSERT_TRUE(entries) << entries.error();
  std::set<std::string> listed;
  for (const dos_entry& entry : *entries) {
    SCOPED_TRACE(entry.host_name);
    listed.insert(entry.host_name);
    EXPECT_LE(entry.dos_name.size(), 12u) << entry.dos_name;
    if (entry.dos_name.find('\\') != std::string::npos) continue;
    auto opened = open_dos_file("\\ODD\\" + entry.dos_name, host::posix::open_read);
    ASSERT_TRUE(opened) << entry.dos_name << " " << opened.error();
    EXPECT_EQ(read_all(opened->get()), entry.host_name);
  }
  EXPECT_EQ(listed, expected);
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

TEST_F(drive_test, paths_are_taken_apart_by_one_rule) {
  mount();
  struct path_case {
    std::string typed;
    bool other_drive;
    std::string path;
  };
  for (const path_case& c : std::vector<path_case>{{"", false, ""},
                                                   {" \t\\BBS \t", false, "\\BBS"},
                                                   {"C:", false, ""},
                                                   {"c:\\BBS", false, "\\BBS"},
                                                   {" C:MAIL", false, "MAIL"},
                                                   {"D:\\BBS", true, "\\BBS"},
                                                   {"NEWS     OLD ", false, "NEWS     OLD"}}) {
    const dos_path_parts parts = split_dos_path(c.typed);
    EXPECT_EQ(parts.other_drive, c.other_drive) << c.typed;
    EXPECT_EQ(parts.path, c.path) << c.typed;
  }
}

// Every confinement case runs on openat2 and on the component walk. Links
// lead as the host leads them, inside the drive only: an absolute target
// that names the drive's real path is read from its root; one elsewhere, or
// ".." above the root, leads out and is not followed. What they led to when
// a link was read as if the drive were "/" is made too, and must not show.
class confinement_test : public drive_test, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    drive_test::SetUp();
    make_folder("outside");
    make_file("outside/INSIDE.TXT", "inside");
    make_folder(base_.substr(1) + "/outside");
    make_file(base_.substr(1) + "/outside/INSIDE.TXT", "inside");
    make_folder("bbs/area/deep");
    make_file("bbs/users.dat", "users");
    make_link("up", "../outside");
    make_link("abs", base_ + "/outside");
    make_link("bbs/area/deep/esc", "../../../../../../../../outside");
    make_link("bbs/home", real_ + "/bbs");
    make_link("bbs/rel", "area/deep");
    make_link("bbs/usr", real_ + "/bbs/users.dat");
    make_link("bbs/inup", "../outside/INSIDE.TXT");
    make_link("bbs/rooted", "/bbs/users.dat");
    make_link("bbs/passwd", "/etc/passwd");
    make_link("bbs/secret", "../../outside/SECRET.TXT");
    make_link("bbs/dangle", "nowhere");
    make_link("bbs/loop1", "loop2");
    make_link("bbs/loop2", "loop1");
    make_link("bbs/self", "self");
    mount();
    host::force_component_walk(GetParam());
  }

  const std::string real_ = fs::weakly_canonical(root_).string();
};

TEST_P(confinement_test, links_to_folders_lead_inside_the_drive_only) {
  for (std::string path : {"\\UP", "\\ABS", "\\BBS\\AREA\\DEEP\\ESC"}) {
    EXPECT_EQ(change_directory(path).error(), host::posix::outside_root_error) << path;
    EXPECT_EQ(current_dos_path(), "\\");
  }
  ASSERT_TRUE(change_directory("\\BBS\\HOME\\HOME\\REL"));
  EXPECT_EQ(current_dos_path(), "\\BBS\\HOME\\HOME\\REL");
  EXPECT_EQ(look_up_host_name("ESC"), "esc");
  // ".." is taken on the DOS path, not on the link's target.
  ASSERT_TRUE(change_directory(".."));
  EXPECT_EQ(current_dos_path(), "\\BBS\\HOME\\HOME");
}

TEST_P(confinement_test, links_to_files_lead_inside_the_drive_only) {
  for (const auto& [path, text] :
       std::map<std::string, std::string>{{"\\BBS\\USR", "users"}, {"\\BBS\\INUP", "inside"}}) {
    auto opened = open_dos_file(path, host::posix::open_read);
    ASSERT_TRUE(opened) << path << " " << opened.error();
    EXPECT_EQ(read_all(opened->get()), text) << path;
  }
  for (std::string path : {"\\BBS\\ROOTED", "\\BBS\\PASSWD", "\\BBS\\SECRET"}) {
    EXPECT_EQ(open_dos_file(path, host::posix::open_read).error(), host::posix::outside_root_error)
        << path;
  }
  EXPECT_EQ(open_dos_file("\\BBS\\DANGLE", host::posix::open_read).error(), ENOENT);
  for (std::string path : {"\\BBS\\LOOP1", "\\BBS\\SELF"}) {
    EXPECT_EQ(open_dos_file(path, host::posix::open_read).error(), ELOOP) << path;
    EXPECT_FALSE(change_directory(path));
  }
}

// A link the drive does not follow is left out, as DOSBox leaves out one that
// leads nowhere, and said why; the names it takes still count for aliases.
TEST_P(confinement_test, listing_leaves_out_a_link_it_does_not_follow) {
  make_file("bbs/longname2.txt", "12");
  make_link("bbs/longname1.txt", "gone");
  forget_drive_folder_names();
  auto entries = list_folder("\\BBS");
  ASSERT_TRUE(entries) << entries.error();
  std::map<std::string, dos_entry> by_name;
  for (const auto& e : *entries)
    by_name[e.dos_name] = e;
  EXPECT_TRUE(by_name.at("HOME").is_directory);
  EXPECT_TRUE(by_name.at("REL").is_directory);
  EXPECT_EQ(by_name.at("USR").size, 5);
  EXPECT_EQ(by_name.at("INUP").size, 6);
  for (const char* name : {"ROOTED", "PASSWD", "SECRET", "DANGLE", "LOOP1", "LOOP2", "SELF"})
    EXPECT_FALSE(by_name.contains(name)) << name;
  const bool link_first =
      first_listed(host("bbs"), {"longname1.txt", "longname2.txt"}) == "longname1.txt";
  const std::string alias = link_first ? "LONGNA~2.TXT" : "LONGNA~1.TXT";
  ASSERT_TRUE(by_name.contains(alias)) << "the left-out link keeps its number";
  EXPECT_EQ(by_name.at(alias).host_name, "longname2.txt");
  // UP and ABS lead out; TMP holds what ABS led to when read from the drive's root.
  EXPECT_EQ(dos_names_of(list_folder("\\").value()),
            (std::set<std::string>{"BBS", "OUTSIDE", "TMP"}));

  auto links = find_unfollowed_links("\\BBS");
  ASSERT_TRUE(links) << links.error();
  std::map<std::string, unfollowed_link> unfollowed;
  for (const unfollowed_link& link : *links)
    unfollowed[link.host_name] = link;
  EXPECT_EQ(unfollowed.size(), 8u);
  const std::string out = "link not followed: it leads out of the drive";
  const std::string loop = "link not followed: it leads round in a loop of links";
  struct reason_case {
    const char* host_name;
    std::string reason;
    bool leads_nowhere;
    bool may_be_folder;
  };
  const reason_case cases[] = {
      {"rooted", out, false, true},
      {"passwd", out, false, true},
      {"secret", out, false, true},
      {"dangle", "link leads nowhere", true, false},
      {"longname1.txt", "link leads nowhere", true, false},
      {"loop1", loop, false, true},
      {"self", loop, false, true},
  };
  for (const reason_case& c : cases) {
    SCOPED_TRACE(c.host_name);
    ASSERT_TRUE(unfollowed.contains(c.host_name));
    const unfollowed_link& link = unfollowed.at(c.host_name);
    EXPECT_EQ(link.reason, c.reason);
    EXPECT_EQ(link.leads_nowhere, c.leads_nowhere);
    EXPECT_EQ(link.may_be_folder, c.may_be_folder);
    EXPECT_EQ(link.host_path, real_ + "/bbs/" + c.host_name);
  }
  auto located = locate_dos_file("\\BBS\\PASSWD");
  ASSERT_TRUE(located);
  EXPECT_FALSE(located->is_folder);
  EXPECT_EQ(located->unfollowed_link, out);
}

INSTANTIATE_TEST_SUITE_P(resolution, confinement_test, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "component_walk" : "openat2";
                         });

// A link is followed only where root or the owner of what it leads to owns
// it: another user's link into a folder of root's is left out, entered by
// no CD and written behind by nothing. A followed one is an area like any:
// its listing goes behind it.
class link_owner_test : public confinement_test {};

TEST_P(link_owner_test, a_link_is_followed_where_root_or_its_target_s_owner_owns_it) {
  if (!quendar_test::runs_as_root()) GTEST_SKIP() << "giving links away takes root";
  constexpr unsigned third = 4242;
  make_folder("big/files");
  make_file("big/files/A.TXT", "big");
  make_folder("third");
  quendar_test::set_host_owner(host("third"), third, third);
  const struct {
    const char* path;
    const char* target;
    unsigned owner;
  } links[] = {
      {"bbs/files", "../big/files", 0},
      {"bbs/mine", "../third", third},
      {"bbs/theirs", "../big/files", quendar_test::nobody_id},
      {"bbs/theirs_file", "../big/files/A.TXT", quendar_test::nobody_id},
      {"bbs/via", "theirs/A.TXT", 0},
  };
  for (const auto& l : links) {
    make_link(l.path, l.target);
    quendar_test::set_link_owner(host(l.path), l.owner, l.owner);
  }
  forget_drive_folder_names();
  auto entries = list_folder("\\BBS");
  ASSERT_TRUE(entries);
  std::set<std::string> host_names;
  for (const dos_entry& entry : *entries)
    host_names.insert(entry.host_name);
  for (const char* listed : {"files", "mine"})
    EXPECT_TRUE(host_names.contains(listed)) << listed;
  for (const char* left_out : {"theirs", "theirs_file", "via"})
    EXPECT_FALSE(host_names.contains(left_out)) << left_out;
  EXPECT_EQ(change_directory("\\BBS\\THEIRS").error(), EACCES);
  EXPECT_EQ(open_dos_file("\\BBS\\THEIRS~1", host::posix::open_read).error(), EACCES);
  EXPECT_EQ(begin_replacement("\\BBS\\THEIRS\\DIR", false).error(), EACCES);
  EXPECT_EQ(begin_replacement("\\BBS\\THEIRS~1", true).error(), EACCES);
  EXPECT_EQ(quendar_test::read_host_file(host("big/files/A.TXT")), "big");

  auto links_left = find_unfollowed_links("\\BBS");
  ASSERT_TRUE(links_left);
  std::map<std::string, unfollowed_link> unfollowed;
  for (const unfollowed_link& link : *links_left)
    unfollowed[link.host_name] = link;
  const std::string by_nobody = "owned by nobody (uid 65534), what it leads to by root (uid 0)";
  EXPECT_EQ(unfollowed.at("theirs").reason, "link not followed: " + by_nobody);
  EXPECT_TRUE(unfollowed.at("theirs").may_be_folder);
  EXPECT_EQ(unfollowed.at("theirs_file").reason, "link not followed: " + by_nobody);
  EXPECT_FALSE(unfollowed.at("theirs_file").may_be_folder) << "a file is no area";
  EXPECT_EQ(unfollowed.at("via").reason,
            "link not followed: the link " + real_ + "/bbs/theirs on its way is " + by_nobody);

  // Behind a followed link: its target's listing, and the listing written there.
  ASSERT_TRUE(change_directory("\\BBS\\FILES"));
  EXPECT_EQ(dos_names_of(list_folder("").value()), std::set<std::string>{"A.TXT"});
  host::result<replacement_file> listing = begin_replacement("DIR", false);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_TRUE(write_replacement(*listing, "listing"));
  ASSERT_TRUE(commit_replacement(*listing));
  EXPECT_EQ(quendar_test::read_host_file(host("big/files/DIR")), "listing");
  EXPECT_TRUE(fs::is_symlink(host("bbs/files")));
}

// The folder a walk passed on its way is kept for the next walk through it
// only while its parent still holds it under that name: one moved away (out
// of the drive, even) or replaced is not walked through again.
TEST_F(drive_test, a_folder_kept_from_the_last_walk_is_taken_only_where_it_still_is) {
  make_folder("BBS/A");
  make_folder("BBS/B");
  make_file("BBS/B/OLD.TXT");
  mount();
  ASSERT_TRUE(change_directory("\\BBS\\A"));
  ASSERT_TRUE(change_directory("\\"));
  // Replaced by another folder of the same name.
  fs::rename(host("BBS"), host("BBS.OLD"));
  make_folder("BBS/B");
  make_file("BBS/B/NEW.TXT");
  ASSERT_TRUE(change_directory("\\BBS\\B"));
  EXPECT_EQ(dos_names_of(list_folder("").value()), std::set<std::string>{"NEW.TXT"});
  // Moved out of the drive.
  ASSERT_TRUE(change_directory("\\"));
  fs::rename(host("BBS"), base_ + "/outside/BBS");
  EXPECT_EQ(change_directory("\\BBS\\B").error(), ENOENT);
  EXPECT_EQ(locate_dos_file("\\BBS\\B\\DIR").error(), ENOENT);
}

// What a name leads to now, whatever the drive's kept names say: a folder
// renamed away and made anew under the same name is the new one, with no
// folder read; a followed link its target, one not followed or a name gone
// nothing.
TEST_F(drive_test, a_file_s_status_is_of_what_its_name_leads_to_now) {
  make_folder("BBS");
  make_folder("OTHER");
  make_link("IN", "OTHER");
  make_link("OUT", base_ + "/outside");
  mount();
  const auto identity_of = [](const std::string& host_path) {
    auto status = host::posix::status_of_entry(host::posix::at_working_directory, host_path);
    EXPECT_TRUE(status) << host_path;
    return status ? std::pair(status->device, status->inode) : std::pair(0ULL, 0ULL);
  };
  const auto found_identity = [](std::string_view dos_path) {
    auto status = find_dos_file_status(dos_path);
    EXPECT_TRUE(status) << dos_path;
    return status ? std::pair(status->device, status->inode) : std::pair(0ULL, 0ULL);
  };
  EXPECT_EQ(found_identity("\\BBS"), identity_of(host("BBS")));
  EXPECT_EQ(found_identity("\\IN"), identity_of(host("OTHER")));
  EXPECT_EQ(find_dos_file_status("\\OUT").error(), ENOENT);
  EXPECT_EQ(find_dos_file_status("\\NONE").error(), ENOENT);
  const unsigned long long reads = count_folder_reads();
  fs::rename(host("BBS"), host("BBS.OLD"));
  make_folder("BBS");
  EXPECT_EQ(found_identity("\\BBS"), identity_of(host("BBS")));
  EXPECT_NE(found_identity("\\BBS"), identity_of(host("BBS.OLD")));
  EXPECT_EQ(count_folder_reads(), reads);
  fs::remove(host("BBS"));
  EXPECT_EQ(find_dos_file_status("\\BBS").error(), ENOENT);
}

// A listing's entries as comparable text, in the listing's order.
std::vector<std::string> describe_entries(std::vector<dos_entry> entries) {
  sort_as_listed(entries);
  std::vector<std::string> described;
  described.reserve(entries.size());
  for (const dos_entry& entry : entries) {
    described.push_back(entry.dos_name + " " + entry.host_name + " " +
                        (entry.is_directory ? "<DIR>" : std::to_string(entry.size)) + " " +
                        std::to_string(entry.mtime));
  }
  return described;
}

// Waits until the read-ahead has read `count` folders (false after 5 s).
bool wait_for_folders_read_ahead(unsigned long long count) {
  for (int i = 0; i < 5000 && count_folders_read_ahead() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return count_folders_read_ahead() >= count;
}

// Listings from folders read ahead are the ones the drive's own reads give,
// and a folder that changed after it was read ahead is read again.
TEST_F(drive_test, folders_read_ahead_list_as_the_run_reads_them_unless_changed_since) {
  // Host names and the DOS names a CD takes.
  const std::map<std::string, std::string> areas = {
      {"ALPHA", "ALPHA"}, {"Beta long name", "BETALO~1"}, {"GAMMA", "GAMMA"}, {"delta", "DELTA"}};
  for (const auto& [area, dos_name] : areas) {
    make_folder("BBS/" + area);
    make_file("BBS/" + area + "/Long file name.txt", area);
    make_file("BBS/" + area + "/LONGFI~1.TXT", "two");
    make_folder("BBS/" + area + "/SUB");
  }
  make_link("BBS/GAMMA/ALPHA.LNK", "../ALPHA");
  make_file("BBS/NOTES.TXT");
  // Changed well before the reads, as a board's areas are between runs.
  const long long an_hour_ago = std::time(nullptr) - 3600;
  for (const auto& [area, dos_name] : areas)
    quendar_test::set_modification_time(host("BBS/" + area), an_hour_ago);
  // Nor changed within the stamps' resolution of a read ahead, as the
  // fixture was (its ctime is now).
  auto drive_folder = host::posix::open_at(host::posix::at_working_directory, root_,
                                           host::posix::open_path | host::posix::open_folder);
  ASSERT_TRUE(drive_folder);
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(host::posix::stamp_resolution_ns(drive_folder->get()) + 10'000'000));
  mount();
  std::map<std::string, std::vector<std::string>> read_by_the_run;
  for (const auto& [area, dos_name] : areas) {
    ASSERT_TRUE(change_directory("\\BBS\\" + dos_name));
    read_by_the_run[area] = describe_entries(list_folder("").value());
  }
  ASSERT_TRUE(change_directory("\\"));
  forget_drive_folder_names();

  const unsigned long long read_before = count_folders_read_ahead();
  read_subfolders_ahead("\\BBS", 3);
  // Every area read ahead before the run comes to it (the window holds them all).
  ASSERT_TRUE(wait_for_folders_read_ahead(read_before + areas.size()));
  make_file("BBS/GAMMA/NEW.TXT", "new");
  fs::rename(host("BBS/delta"), host("delta.old"));
  make_folder("BBS/delta");
  make_file("BBS/delta/OTHER.TXT");
  for (const auto& [area, dos_name] : areas) {
    SCOPED_TRACE(area);
    ASSERT_TRUE(change_directory("\\BBS\\" + dos_name));
    const std::vector<std::string> listed = describe_entries(list_folder("").value());
    if (area == "GAMMA" || area == "delta") {
      EXPECT_NE(listed, read_by_the_run[area]);
      forget_drive_folder_names();
      read_subfolders_ahead("\\BBS", 0);
      EXPECT_EQ(listed, describe_entries(list_folder("").value())) << "as read now";
      read_subfolders_ahead("\\BBS", 3);
    } else {
      EXPECT_EQ(listed, read_by_the_run[area]);
    }
  }
  stop_reading_ahead();
}

// The program's input reads the folders beside it ahead, on the threads
// QUENDAR_THREADS chose, until it is closed; no other open does, nor one
// with no threads beyond the run's own or too few folders beside it.
TEST_F(drive_test, the_program_s_input_reads_the_folders_beside_it_ahead_until_closed) {
  for (int i = 0; i < 12; ++i)
    make_folder("BBS/AREA" + std::to_string(i));
  make_file("BBS/DIR", "listing");
  make_file("DIR", "root listing");
  mount();
  struct input_case {
    std::string_view threads;  // QUENDAR_THREADS
    std::string_view current;  // the current directory at the open
    std::string_view name;     // the file opened
    bool as_input;             // open_file_for_input, else open_file_for_reading
    bool reads_ahead;
  };
  const input_case cases[] = {
      {"4", "\\BBS", "DIR.", true, true},
      {"4", "\\", "\\BBS\\DIR", true, true},
      {"4", "\\BBS\\AREA1", "C:\\BBS\\DIR", true, true},
      {"4", "\\BBS", "..\\DIR", true, false},  // \ holds one folder
      {"4", "\\", "DIR.", true, false},
      {"4", "\\BBS", "DIR.", false, false},
      {"1", "\\BBS", "DIR.", true, false},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " " + std::string(c.current) + " " + std::string(c.name));
    EXPECT_EQ(quendar_test::refusal_text(set_read_ahead_threads(c.threads)), std::nullopt);
    ASSERT_TRUE(change_directory(c.current));
    const host::result<int> fd =
        c.as_input ? open_file_for_input(c.name) : open_file_for_reading(c.name);
    ASSERT_TRUE(fd);
    EXPECT_EQ(is_reading_ahead(), c.reads_ahead);
    close_file(*fd);
    EXPECT_FALSE(is_reading_ahead());
  }
  EXPECT_EQ(quendar_test::refusal_text(set_read_ahead_threads("many")),
            "QUENDAR_THREADS=many is not a number of threads from 1 to 64: " +
                std::to_string(
                    std::clamp(host::posix::count_usable_processors(), 1u, automatic_thread_cap)) +
                " used");
  EXPECT_EQ(quendar_test::refusal_text(set_read_ahead_threads("1")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(resolution, link_owner_test, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "component_walk" : "openat2";
                         });

// The pass's threads: a whole number from 1 to 64 as typed, else the usable
// processors up to the cap, with a word for a value not understood.
TEST(pass_threads, are_as_typed_or_chosen_from_the_processors) {
  struct case_t {
    std::string typed;
    unsigned processors;
    unsigned count;
    std::optional<std::string> problem;
  };
  const std::string from = " is not a number of threads from 1 to 64: ";
  const case_t cases[] = {
      {"", 15, automatic_thread_cap, std::nullopt},
      {"", 3, 3, std::nullopt},
      {"", 1, 1, std::nullopt},
      {"", 0, 1, std::nullopt},
      {"1", 15, 1, std::nullopt},
      {"64", 2, 64, std::nullopt},
      {"0", 4, 4, "QUENDAR_THREADS=0" + from + "4 used"},
      {"65", 15, 6, "QUENDAR_THREADS=65" + from + "6 used"},
      {" 4", 2, 2, "QUENDAR_THREADS= 4" + from + "2 used"},
      {"-1", 2, 2, "QUENDAR_THREADS=-1" + from + "2 used"},
      {"four\x1b", 2, 2, "QUENDAR_THREADS=four\\x1b" + from + "2 used"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.typed);
    const thread_choice chosen = choose_pass_threads(c.typed, c.processors);
    EXPECT_EQ(chosen.count, c.count);
    EXPECT_EQ(quendar_test::refusal_text(chosen.problem), c.problem);
  }
}

}  // namespace
}  // namespace dos
