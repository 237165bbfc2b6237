#include "host/confined_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "host/test_hooks.h"
#include "support/host_files.h"
#include "support/ordinary_user.h"
#include "support/resolution_param.h"
#include "support/temporary_drive.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr unsigned root_id = 0;
constexpr unsigned third_id = 4242;  // a user that is neither root nor nobody
constexpr unsigned nobody_id = quendar_test::nobody_id;

// base/root is the confining folder; base/outside and base/rootother lie
// beside it and must never be reached. Links inside lead as the host leads
// them: relative ones from their folder, absolute ones that name the root's
// real path from the root. Every case runs on openat2 and on the walk.
class confined_open_test : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (const std::string& folder : {base_ + "/outside", base_ + "/rootother", root_ + "/area",
                                      root_ + "/big/files", root_ + "/bbs", root_ + "/outside"}) {
      fs::create_directories(folder);
    }
    std::ofstream(base_ + "/outside/SECRET.TXT") << "secret";
    std::ofstream(base_ + "/rootother/SECRET.TXT") << "secret";
    std::ofstream(root_ + "/outside/INSIDE.TXT") << "inside";
    std::ofstream(root_ + "/area/FILE.TXT") << "area";
    std::ofstream(root_ + "/big/files/A.TXT") << "big";
    link("bbs/rel", "../big/files");
    link("bbs/abs", real_ + "/big/files");
    link("bbs/dotted", real_ + "/./big/./files");
    link("bbs/chain", "rel");
    link("bbs/file", "../area/FILE.TXT");
    link("bbs/up", "..");
    link("bbs/to_root", real_);
    link("up", "../outside");
    link("bbs/out", base_ + "/outside");
    link("bbs/beside", base_ + "/rootother");
    link("bbs/climb", "../../outside");
    link("bbs/deep", "../big/files/../../../outside");
    link("bbs/abs_climb", real_ + "/../outside");
    link("bbs/via_out", "out");
    link("bbs/dangle", "nowhere");
    link("bbs/into_file", "../area/FILE.TXT/x");
    link("bbs/loop1", "loop2");
    link("bbs/loop2", "loop1");
    link("bbs/self", "self");
    auto opened =
        posix::open_at(posix::at_working_directory, root_, posix::open_path | posix::open_folder);
    ASSERT_TRUE(opened) << opened.error();
    root_fd_ = std::move(*opened);
    force_component_walk(GetParam());
  }
  void TearDown() override { force_component_walk(false); }

  void link(const std::string& path, const std::string& target) {
    fs::create_symlink(target, root_ + "/" + path);
  }
  confined_root root() const { return {root_fd_.get(), real_}; }

  static std::string read_all(int fd) {
    std::string text;
    char buffer[64];
    for (;;) {
      auto count = posix::read_some(fd, buffer);
      if (!count || *count == 0) return text;
      text.append(buffer, *count);
    }
  }

  // An open of path and what it tells: the file's text, or the error and
  // the link refused.
  struct open_case {
    std::string path;
    std::string text;  // "" when the open fails
    int error = 0;
    std::optional<link_refusal_reason> reason{};
    std::string refused{};  // the refused link's path
    bool named_by_path = false;
  };
  void expect_open(const open_case& c, posix::open_flags flags = posix::open_read) {
    expect_open_in(root(), c, flags);
  }
  void expect_open_in(const confined_root& confined, const open_case& c,
                      posix::open_flags flags = posix::open_read) {
    SCOPED_TRACE(c.path);
    const confined_opening opening = open_confined_judged(confined, c.path, flags);
    if (c.error == 0) {
      ASSERT_TRUE(opening.opened) << opening.opened.error();
      EXPECT_EQ(read_all(opening.opened->get()), c.text);
      EXPECT_FALSE(opening.refusal);
      return;
    }
    EXPECT_EQ(opening.opened.error(), c.error);
    ASSERT_EQ(opening.refusal.has_value(), c.reason.has_value());
    if (!c.reason) return;
    EXPECT_EQ(opening.refusal->reason, *c.reason);
    if (*c.reason == link_refusal_reason::loop)
      return;  // whichever link of the loop ran out of the count
    EXPECT_EQ(opening.refusal->link_path, c.refused);
    EXPECT_EQ(opening.refusal->named_by_path, c.named_by_path);
  }

  quendar_test::temporary_folder folder_{"quendar-confined-"};
  const std::string base_ = fs::canonical(folder_.path()).string();
  const std::string root_ = base_ + "/root";
  const std::string real_ = root_;
  posix::owned_fd root_fd_;
};

using enum link_refusal_reason;

TEST_P(confined_open_test, links_inside_lead_where_the_host_leads_them) {
  const open_case cases[] = {
      {"area/FILE.TXT", "area"},
      // ".." of the path asked for stops at the root; a leading "/" is the root.
      {"../area/FILE.TXT", "area"},
      {"/area/FILE.TXT", "area"},
      {"bbs/rel/A.TXT", "big"},
      {"bbs/abs/A.TXT", "big"},  // the root's real path, read from the root
      {"bbs/dotted/A.TXT", "big"},
      {"bbs/chain/A.TXT", "big"},
      {"bbs/file", "area"},
      {"bbs/up/area/FILE.TXT", "area"},
      {"bbs/to_root/area/FILE.TXT", "area"},
      // ".." after a link is the parent of where it led.
      {"bbs/rel/../files/A.TXT", "big"},
      {"bbs/dangle", "", ENOENT, leads_nowhere, "bbs/dangle", true},
      {"bbs/into_file", "", ENOTDIR, leads_nowhere, "bbs/into_file", true},
      {"bbs/loop1", "", ELOOP, loop},
      {"bbs/self", "", ELOOP, loop},
  };
  for (const open_case& c : cases)
    expect_open(c);
}

TEST_P(confined_open_test, a_link_that_leads_out_is_not_followed) {
  const open_case cases[] = {
      {"up/INSIDE.TXT", "", posix::outside_root_error, leads_out, "up", false},
      {"up", "", posix::outside_root_error, leads_out, "up", true},
      {"bbs/out/SECRET.TXT", "", posix::outside_root_error, leads_out, "bbs/out", false},
      // The root's real path as the start of a longer name is no path into it.
      {"bbs/beside/SECRET.TXT", "", posix::outside_root_error, leads_out, "bbs/beside", false},
      {"bbs/climb/SECRET.TXT", "", posix::outside_root_error, leads_out, "bbs/climb", false},
      {"bbs/deep/SECRET.TXT", "", posix::outside_root_error, leads_out, "bbs/deep", false},
      {"bbs/abs_climb/SECRET.TXT", "", posix::outside_root_error, leads_out, "bbs/abs_climb",
       false},
      // A link whose target leads through one that leads out is refused there.
      {"bbs/via_out", "", posix::outside_root_error, leads_out, "bbs/out", false},
  };
  for (const open_case& c : cases)
    expect_open(c);
  for (const std::string path : {"up/NEW.TXT", "bbs/out/NEW.TXT", "bbs/climb/NEW.TXT"}) {
    EXPECT_EQ(open_confined(root(), path, posix::open_write | posix::open_create).error(),
              posix::outside_root_error)
        << path;
  }
  EXPECT_FALSE(fs::exists(base_ + "/outside/NEW.TXT"));
  EXPECT_FALSE(fs::exists(root_ + "/outside/NEW.TXT")) << "not read as if the root were /";
}

TEST_P(confined_open_test, nothing_is_made_behind_a_link_but_through_one_to_a_folder) {
  constexpr posix::open_flags create = posix::open_write | posix::open_create;
  auto made = open_confined(root(), "bbs/rel/NEW.TXT", create | posix::open_exclusive);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::exists(root_ + "/big/files/NEW.TXT"));
  EXPECT_EQ(open_confined(root(), "bbs/dangle", create).error(), ENOENT);
  EXPECT_FALSE(fs::exists(root_ + "/bbs/nowhere"));
  // O_EXCL takes no link, as the host's.
  EXPECT_EQ(open_confined(root(), "bbs/file", create | posix::open_exclusive).error(), EEXIST);
  auto appended = open_confined(root(), "bbs/file", create | posix::open_append);
  ASSERT_TRUE(appended) << appended.error();
  ASSERT_TRUE(posix::write_all(appended->get(), "+"));
  EXPECT_EQ(quendar_test::read_host_file(root_ + "/area/FILE.TXT"), "area+");
}

// A link is followed only when root owns it or its owner owns what it leads
// to, judged for every link on the way, the refused one named.
TEST_P(confined_open_test, a_link_is_followed_when_root_or_the_target_s_owner_owns_it) {
  if (!quendar_test::runs_as_root()) GTEST_SKIP() << "giving links away takes root";
  fs::create_directories(root_ + "/third");
  std::ofstream(root_ + "/third/T.TXT") << "third";
  quendar_test::set_host_owner(root_ + "/third", third_id, third_id);
  quendar_test::set_host_owner(root_ + "/third/T.TXT", third_id, third_id);
  const struct {
    const char* name;
    const char* target;
    unsigned owner;
  } links[] = {
      {"mine", "../third", third_id},    // owner matches
      {"by_root", "../third", root_id},  // root's link
      {"theirs", "../area", nobody_id},  // to root's folder
      {"theirs_file", "../area/FILE.TXT", nobody_id},
      {"mine_file", "../third/T.TXT", third_id},
      {"hop", "mine", third_id},      // through a link that passes
      {"outer", "mine", nobody_id},   // passes on the way, refused itself
      {"inner", "theirs", third_id},  // refused on the way
      {"to_root_folder", "../area", third_id},
  };
  for (const auto& l : links) {
    link(std::string("bbs/") + l.name, l.target);
    quendar_test::set_link_owner(root_ + "/bbs/" + l.name, l.owner, l.owner);
  }
  const open_case cases[] = {
      {"bbs/mine/T.TXT", "third"},
      {"bbs/by_root/T.TXT", "third"},
      {"bbs/mine_file", "third"},
      {"bbs/hop/T.TXT", "third"},
      {"bbs/theirs/FILE.TXT", "", EACCES, owner_mismatch, "bbs/theirs", false},
      {"bbs/theirs_file", "", EACCES, owner_mismatch, "bbs/theirs_file", true},
      {"bbs/outer/T.TXT", "", EACCES, owner_mismatch, "bbs/outer", false},
      {"bbs/inner/FILE.TXT", "", EACCES, owner_mismatch, "bbs/theirs", false},
      {"bbs/to_root_folder/FILE.TXT", "", EACCES, owner_mismatch, "bbs/to_root_folder", false},
  };
  for (const open_case& c : cases)
    expect_open(c);
  const confined_opening refused = open_confined_judged(root(), "bbs/theirs", posix::open_path);
  ASSERT_TRUE(refused.refusal);
  EXPECT_EQ(refused.refusal->link_owner, nobody_id);
  EXPECT_EQ(refused.refusal->target_owner, root_id);
  EXPECT_TRUE(refused.refusal->target_is_folder);
  // Nothing is written behind a refused link.
  EXPECT_EQ(
      open_confined(root(), "bbs/theirs/NEW.TXT", posix::open_write | posix::open_create).error(),
      EACCES);
  EXPECT_FALSE(fs::exists(root_ + "/area/NEW.TXT"));
  EXPECT_EQ(
      open_confined(root(), "bbs/theirs_file", posix::open_write | posix::open_append).error(),
      EACCES);
  EXPECT_EQ(quendar_test::read_host_file(root_ + "/area/FILE.TXT"), "area");
}

// base/cdrom/files, outside the root, followed: named by the user through
// base/mnt, a link to base/cdrom. Inside it, links lead back into the root,
// out of everything, and above it.
class followed_folder_test : public confined_open_test {
 protected:
  void SetUp() override {
    confined_open_test::SetUp();
    fs::create_directories(cdrom_ + "/sub");
    std::ofstream(cdrom_ + "/CD.TXT") << "cd";
    fs::create_directory_symlink("cdrom", base_ + "/mnt");
    link("bbs/cd_real", cdrom_);
    link("bbs/cd_named", named_);
    link("bbs/cd_rel", "../../cdrom/files");
    link("bbs/cd_dotted", real_ + "/../cdrom/./files");
    link("bbs/cd_hop", "cd_named/inner");
    link("bbs/cd_etc", "/etc");
    fs::create_symlink("sub", cdrom_ + "/inner");
    fs::create_symlink(real_ + "/area", cdrom_ + "/back");
    fs::create_symlink("../../root/area", cdrom_ + "/back_rel");
    fs::create_symlink(base_ + "/outside", cdrom_ + "/out");
    fs::create_symlink("../../outside", cdrom_ + "/up");
    fs::create_symlink("..", cdrom_ + "/above");
    fs::create_symlink("/etc", cdrom_ + "/etc");
    auto opened =
        posix::open_at(posix::at_working_directory, cdrom_, posix::open_path | posix::open_folder);
    ASSERT_TRUE(opened) << opened.error();
    cdrom_fd_ = std::move(*opened);
    followed_[0] = {cdrom_fd_.get(), cdrom_, named_};
  }
  confined_root following() const { return {root_fd_.get(), real_, followed_}; }

  const std::string cdrom_ = base_ + "/cdrom/files";
  const std::string named_ = base_ + "/mnt/files";
  posix::owned_fd cdrom_fd_;
  followed_folder followed_[1];
};

TEST_P(followed_folder_test, a_link_leads_beneath_a_followed_folder_and_stays_there) {
  const open_case cases[] = {
      {"bbs/cd_real/CD.TXT", "cd"},
      {"bbs/cd_named/CD.TXT", "cd"},
      {"bbs/cd_rel/CD.TXT", "cd"},
      {"bbs/cd_dotted/CD.TXT", "cd"},
      {"bbs/cd_hop/../CD.TXT", "cd"},
      // Back into the root is inside what may be reached.
      {"bbs/cd_real/back/FILE.TXT", "area"},
      {"bbs/cd_real/back_rel/FILE.TXT", "area"},
      // Out of the followed folder and the root: judged again, refused.
      {"bbs/cd_real/out/SECRET.TXT", "", posix::outside_root_error, leads_out, "out", false},
      {"bbs/cd_named/up/SECRET.TXT", "", posix::outside_root_error, leads_out, "up", false},
      {"bbs/cd_real/above/files/CD.TXT", "", posix::outside_root_error, leads_out, "above", false},
      {"bbs/cd_real/etc", "", posix::outside_root_error, leads_out, "etc", true},
      {"bbs/cd_etc", "", posix::outside_root_error, leads_out, "bbs/cd_etc", true},
  };
  for (const open_case& c : cases)
    expect_open_in(following(), c);

  // Where a refused link is and where it leads, as the user named the folder.
  const confined_opening out =
      open_confined_judged(following(), "bbs/cd_real/out/SECRET.TXT", posix::open_read);
  ASSERT_TRUE(out.refusal);
  EXPECT_EQ(out.refusal->link_folder, named_);
  EXPECT_EQ(out.refusal->target_path, base_ + "/outside");
  EXPECT_EQ(describe_link_refusal(*out.refusal, real_),
            "link not followed: the link " + named_ + "/out on its way leads out of the drive");
  const confined_opening above =
      open_confined_judged(following(), "bbs/cd_real/above", posix::open_path);
  ASSERT_TRUE(above.refusal);
  EXPECT_EQ(above.refusal->target_path, base_ + "/cdrom");

  // Made beneath the followed folder; nothing made out of it.
  constexpr posix::open_flags create = posix::open_write | posix::open_create;
  ASSERT_TRUE(open_confined(following(), "bbs/cd_named/sub/NEW.TXT", create));
  EXPECT_TRUE(fs::exists(cdrom_ + "/sub/NEW.TXT"));
  for (const std::string path :
       {"bbs/cd_real/out/NEW.TXT", "bbs/cd_real/up/NEW.TXT", "bbs/cd_real/above/NEW.TXT"}) {
    EXPECT_EQ(open_confined(following(), path, create).error(), posix::outside_root_error) << path;
  }
  EXPECT_FALSE(fs::exists(base_ + "/outside/NEW.TXT"));
  EXPECT_FALSE(fs::exists(base_ + "/cdrom/NEW.TXT"));
}

// With no folder followed the same links lead out, told with where to.
TEST_P(followed_folder_test, without_it_a_link_there_leads_out_and_says_where) {
  const struct {
    const char* path;
    std::string target;
  } cases[] = {
      {"bbs/cd_real", cdrom_},
      {"bbs/cd_named", named_},
      {"bbs/cd_rel", cdrom_},
      {"bbs/cd_dotted", cdrom_},
      {"bbs/cd_etc", "/etc"},
      {"bbs/out", base_ + "/outside"},
      {"bbs/climb", base_ + "/outside"},
      {"up", base_ + "/outside"},
  };
  for (const auto& c : cases) {
    const confined_opening opening = open_confined_judged(root(), c.path, posix::open_path);
    EXPECT_EQ(opening.opened.error(), posix::outside_root_error) << c.path;
    ASSERT_TRUE(opening.refusal) << c.path;
    EXPECT_EQ(opening.refusal->reason, leads_out) << c.path;
    EXPECT_EQ(opening.refusal->target_path, c.target) << c.path;
    EXPECT_EQ(opening.refusal->link_folder, "") << c.path;
  }
  EXPECT_EQ(
      open_confined(root(), "bbs/cd_real/NEW.TXT", posix::open_write | posix::open_create).error(),
      posix::outside_root_error);
  EXPECT_FALSE(fs::exists(cdrom_ + "/NEW.TXT"));
}

// Every link on the way into and inside a followed folder passes the owner
// rule, judged on what it leads to there.
TEST_P(followed_folder_test, each_link_on_the_way_there_passes_the_owner_rule) {
  if (!quendar_test::runs_as_root()) GTEST_SKIP() << "giving links away takes root";
  fs::create_directories(base_ + "/cdrom/files/third");
  std::ofstream(cdrom_ + "/third/T.TXT") << "third";
  quendar_test::set_host_owner(cdrom_ + "/third", third_id, third_id);
  const struct {
    std::string path;
    std::string target;
    unsigned owner;
  } links[] = {
      {root_ + "/bbs/by_third", cdrom_ + "/third", third_id},
      {root_ + "/bbs/by_nobody", cdrom_, nobody_id},
      {root_ + "/bbs/by_root", cdrom_ + "/third", root_id},
      {cdrom_ + "/theirs", "third", nobody_id},
      {cdrom_ + "/to_area", real_ + "/area", third_id},
  };
  for (const auto& l : links) {
    fs::create_symlink(l.target, l.path);
    quendar_test::set_link_owner(l.path, l.owner, l.owner);
  }
  const open_case cases[] = {
      {"bbs/by_third/T.TXT", "third"},
      {"bbs/by_root/T.TXT", "third"},
      {"bbs/by_nobody/CD.TXT", "", EACCES, owner_mismatch, "bbs/by_nobody", false},
      {"bbs/cd_real/theirs/T.TXT", "", EACCES, owner_mismatch, "theirs", false},
      {"bbs/cd_real/to_area/FILE.TXT", "", EACCES, owner_mismatch, "to_area", false},
  };
  for (const open_case& c : cases)
    expect_open_in(following(), c);
  EXPECT_EQ(
      open_confined(following(), "bbs/by_nobody/NEW.TXT", posix::open_write | posix::open_create)
          .error(),
      EACCES);
  EXPECT_FALSE(fs::exists(cdrom_ + "/NEW.TXT"));
}

INSTANTIATE_TEST_SUITE_P(resolution, followed_folder_test, testing::Values(false, true),
                         quendar_test::name_resolution);

TEST_P(confined_open_test, an_entry_is_opened_without_following_a_link) {
  EXPECT_EQ(open_entry(root_fd_.get(), "up", posix::open_read).error(), ELOOP);
  for (const std::string name : {"", ".", "..", "outside/INSIDE.TXT"}) {
    EXPECT_EQ(open_entry(root_fd_.get(), name, posix::open_read).error(), EINVAL) << name;
  }
  auto folder = open_entry(root_fd_.get(), "outside", posix::open_path | posix::open_folder);
  ASSERT_TRUE(folder) << folder.error();
}

INSTANTIATE_TEST_SUITE_P(resolution, confined_open_test, testing::Values(false, true),
                         quendar_test::name_resolution);

// A host of links for resolve_toward_root: each path a link, else no link.
struct toward_root_case {
  std::string path;
  std::map<std::string, std::string> links;
  bool inside;
  std::string rest;  // below the root, or the link-free path outside
};

TEST(resolve_toward_root, stops_at_the_first_link_inside_the_drive) {
  const std::string root = "/srv/bbs";
  const toward_root_case cases[] = {
      // Plain names: inside or not by the path itself.
      {"/srv/bbs/BIN", {}, true, "BIN"},
      {"/srv/bbs", {}, true, ""},
      {"/srv/bbsx/BIN", {}, false, "/srv/bbsx/BIN"},
      {"/usr/bin", {}, false, "/usr/bin"},
      // A link inside is never read: the drive's walk judges it.
      {"/srv/bbs/BIN", {{"/srv/bbs/BIN", "/tmp/outside"}}, true, "BIN"},
      {"/srv/bbs/A/BIN/x", {{"/srv/bbs/A/BIN", "/usr/bin"}}, true, "A/BIN/x"},
      {"/srv/bbs/./BIN/", {{"/srv/bbs/BIN", "/tmp/outside"}}, true, "BIN"},
      // An outside link into the drive: the rest is the drive's.
      {"/tmp/x/BIN", {{"/tmp/x", "/srv/bbs"}, {"/srv/bbs/BIN", "/tmp/out"}}, true, "BIN"},
      {"/tmp/x/BIN", {{"/tmp/x", "../srv/bbs"}}, true, "BIN"},
      {"/tmp/x", {{"/tmp/x", "/srv/bbs/BIN"}, {"/srv/bbs/BIN", "/tmp/out"}}, true, "BIN"},
      {"/tmp/a/BIN", {{"/tmp/a", "b"}, {"/tmp/b", "/srv/./bbs"}}, true, "BIN"},
      // An outside link to a link inside: that one is the drive's.
      {"/usr/local/bin/dosbox",
       {{"/usr/local/bin/dosbox", "/srv/bbs/BIN/dosbox"}, {"/srv/bbs/BIN", "/tmp/out"}},
       true,
       "BIN/dosbox"},
      // The drive's real path reached by ".." from outside, and left by it.
      {"/srv/other/../bbs/BIN", {}, true, "BIN"},
      {"/srv/bbs/BIN/../../usr/bin", {}, false, "/srv/usr/bin"},
      {"/srv/bbs/../../usr/bin", {}, false, "/usr/bin"},
      {"/../srv/bbs", {}, true, ""},
      // Links outside followed as the host follows them.
      {"/opt/bin", {{"/opt/bin", "/usr/bin"}}, false, "/usr/bin"},
      {"/opt/bin/tool", {{"/opt/bin", "../usr/bin"}}, false, "/usr/bin/tool"},
      {"/tmp/x/y", {{"/tmp/x", "/srv/bbs/.."}}, false, "/srv/y"},
      // A path that looks like the drive only before a link is resolved.
      {"/srv/bbs2/BIN", {{"/srv/bbs2", "/opt"}}, false, "/opt/BIN"},
  };
  for (const toward_root_case& c : cases) {
    SCOPED_TRACE(c.path);
    auto resolved = resolve_toward_root(
        root, c.path, [&](const std::string& path) -> result<std::optional<std::string>> {
          const auto link = c.links.find(path);
          if (link == c.links.end()) return std::optional<std::string>();
          return std::optional<std::string>(link->second);
        });
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved->inside, c.inside);
    EXPECT_EQ(resolved->path, c.rest);
  }
}

TEST(resolve_toward_root, a_loop_outside_or_a_name_not_there_gives_the_host_s_reason) {
  auto loop = resolve_toward_root(
      "/srv/bbs", "/tmp/a/BIN", [](const std::string& path) -> result<std::optional<std::string>> {
        if (path == "/tmp/a") return std::optional<std::string>("/tmp/b");
        if (path == "/tmp/b") return std::optional<std::string>("/tmp/a");
        return std::optional<std::string>();
      });
  EXPECT_EQ(loop.error(), ELOOP);
  auto missing = resolve_toward_root(
      "/srv/bbs", "/tmp/x",
      [](const std::string&) -> result<std::optional<std::string>> { return host_error{ENOENT}; });
  EXPECT_EQ(missing.error(), ENOENT);
}

// The host's own reader: a real link out of a real drive folder is not read.
TEST(resolve_toward_root, reads_the_host_s_links) {
  quendar_test::temporary_folder base("toward-root.");
  const std::string real = posix::real_path(base.path().string()).value_or("");
  fs::create_directories(real + "/drive");
  fs::create_directories(real + "/outside");
  fs::create_symlink(real + "/outside", real + "/drive/BIN");
  fs::create_symlink(real + "/drive", real + "/to_drive");
  auto via_outside = resolve_toward_root(real + "/drive", real + "/to_drive/BIN");
  ASSERT_TRUE(via_outside.ok());
  EXPECT_TRUE(via_outside->inside);
  EXPECT_EQ(via_outside->path, "BIN");
  auto outside = resolve_toward_root(real + "/drive", real + "/outside");
  ASSERT_TRUE(outside.ok());
  EXPECT_FALSE(outside->inside);
  EXPECT_EQ(outside->path, real + "/outside");
}

}  // namespace
}  // namespace host
