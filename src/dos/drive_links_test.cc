#include "dos/drive_links.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "dos/file_services.h"
#include "host/test_hooks.h"
#include "support/drive_fixture.h"
#include "support/host_files.h"
#include "support/ordinary_user.h"
#include "support/refusal_text.h"
#include "support/resolution_param.h"

namespace dos {
namespace {

using quendar_test::dos_names_of;
using quendar_test::drive_test;
using quendar_test::first_listed;
using quendar_test::look_up_host_name;
namespace fs = std::filesystem;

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
    // Another user's link to root's file: no setting would follow it.
    make_link("bbs/alien", "/etc/passwd");
    quendar_test::set_link_owner(host("bbs/alien"), 65534, 65534);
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
  EXPECT_EQ(unfollowed.size(), 9u);
  const std::string out = "link not followed: it leads out of the drive";
  // Where it leads, and the folder --follow would name: the target when it
  // is a folder, else the folder it lies in.
  auto out_to = [&out](const std::string& target, const std::string& folder) {
    return out + " to " + target + " (--follow=" + folder + " or QUENDAR_FOLLOW would follow it)";
  };
  const std::string loop = "link not followed: it leads round in a loop of links";
  struct reason_case {
    const char* host_name;
    std::string reason;
    bool leads_nowhere;
    bool may_be_folder;
  };
  const reason_case cases[] = {
      {"rooted", out_to("/bbs/users.dat", "/bbs"), false, true},
      {"passwd", out_to("/etc/passwd", "/etc"), false, true},
      {"alien", out + " to /etc/passwd (owned by neither root nor the owner of what it leads to)",
       false, true},
      {"secret", out_to(base_ + "/outside/SECRET.TXT", base_ + "/outside"), false, true},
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
                         quendar_test::name_resolution);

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

INSTANTIATE_TEST_SUITE_P(resolution, link_owner_test, testing::Values(false, true),
                         quendar_test::name_resolution);

// A folder to follow must be an absolute path of a folder that is there;
// else nothing is followed and the refusal names the setting and the folder.
TEST_F(drive_test, a_followed_folder_must_be_an_absolute_existing_folder) {
  fs::create_directories(base_ + "/cdrom");
  std::ofstream(base_ + "/cdrom/FILE.TXT") << "x";
  fs::create_symlink("nowhere", base_ + "/dangle");
  const struct {
    followed_setting setting;
    std::optional<std::string> problem;
  } cases[] = {
      {{"--follow", base_ + "/cdrom"}, std::nullopt},
      {{"--follow", base_ + "/cdrom/"}, std::nullopt},
      {{"QUENDAR_FOLLOW", "cdrom"},
       "QUENDAR_FOLLOW: the followed folder \"cdrom\" is not an absolute path"},
      {{"--follow", ""}, "--follow: the followed folder \"\" is not an absolute path"},
      {{"--follow", base_ + "/none"},
       "--follow: the followed folder \"" + base_ + "/none\" does not exist"},
      {{"--follow", base_ + "/dangle"},
       "--follow: the followed folder \"" + base_ + "/dangle\" does not exist"},
      {{"QUENDAR_FOLLOW", base_ + "/cdrom/FILE.TXT"},
       "QUENDAR_FOLLOW: the followed folder \"" + base_ + "/cdrom/FILE.TXT\" is not a folder"},
      {{"--follow", base_ + "/cdrom/FILE.TXT/x"},
       "--follow: the followed folder \"" + base_ +
           "/cdrom/FILE.TXT/x\" cannot be used: Not a directory"},
      {{"--follow", "/tmp/\x1b[2J"},
       "--follow: the followed folder \"/tmp/\\x1b[2J\" does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.host_folder);
    // A good folder before the bad one: nothing is set when one is refused.
    EXPECT_EQ(quendar_test::refusal_text(
                  set_followed_folders({{"--follow", base_ + "/cdrom"}, c.setting})),
              c.problem);
  }
  EXPECT_FALSE(set_followed_folders({}));
}

// A link into a followed folder is listed as what it leads to and its
// listing is written there; a refused setting follows nothing, and neither
// does the run by default.
TEST_F(drive_test, a_link_into_a_followed_folder_is_written_behind) {
  const std::string cdrom = base_ + "/cdrom";
  fs::create_directories(cdrom);
  std::ofstream(cdrom + "/CD.TXT") << "cd";
  make_folder("bbs");
  make_link("bbs/cdrom", cdrom);
  mount();
  auto names_of_bbs = [] { return dos_names_of(list_folder("\\BBS").value()); };
  EXPECT_FALSE(names_of_bbs().contains("CDROM"));
  ASSERT_TRUE(set_followed_folders({{"--follow", cdrom}, {"--follow", "rel"}}));
  forget_drive_folder_names();
  EXPECT_FALSE(names_of_bbs().contains("CDROM")) << "a refused setting follows nothing";
  EXPECT_EQ(change_directory("\\BBS\\CDROM").error(), host::posix::outside_root_error);

  ASSERT_FALSE(set_followed_folders({{"QUENDAR_FOLLOW", cdrom}}));
  forget_drive_folder_names();
  EXPECT_TRUE(names_of_bbs().contains("CDROM"));
  auto links = find_unfollowed_links("\\BBS");
  ASSERT_TRUE(links);
  EXPECT_TRUE(links->empty());
  ASSERT_TRUE(change_directory("\\BBS\\CDROM"));
  EXPECT_EQ(dos_names_of(list_folder("").value()), std::set<std::string>{"CD.TXT"});
  host::result<replacement_file> listing = begin_replacement("DIR", false);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_TRUE(write_replacement(*listing, "listing"));
  ASSERT_TRUE(commit_replacement(*listing));
  EXPECT_EQ(quendar_test::read_host_file(cdrom + "/DIR"), "listing");
  EXPECT_TRUE(fs::is_symlink(host("bbs/cdrom")));
  ASSERT_FALSE(set_followed_folders({}));
}

}  // namespace
}  // namespace dos
