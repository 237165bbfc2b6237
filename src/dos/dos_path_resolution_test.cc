#include "dos/dos_path_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos/dir_listing.h"
#include "dos/dos_names.h"
#include "dos/drive.h"
#include "dos/file_services.h"
#include "dos/test_hooks.h"
#include "host/test_hooks.h"
#include "support/drive_fixture.h"
#include "support/host_files.h"
#include "support/ordinary_user.h"

namespace dos {
namespace {

using quendar_test::drive_test;
using quendar_test::first_listed;
using quendar_test::look_up_host_name;
namespace fs = std::filesystem;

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

}  // namespace
}  // namespace dos
