#include "host/host_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct join_case {
  const char* folder;
  const char* name;
  const char* path;
};

// The folders the joins meet: an absolute one (a PATH entry, the drive's
// real folder, the private folder), the root itself as a drive, one with a
// trailing "/" as PATH may give it, and the relative forms below a
// descriptor, "" or "." for the descriptor's own folder.
TEST(join_host_path, puts_one_slash_between_folder_and_name) {
  const join_case cases[] = {
      {"/usr/bin", "dosbox", "/usr/bin/dosbox"},
      {"/", "BBS", "/BBS"},
      {"/opt/tools/", "DS.COM", "/opt/tools/DS.COM"},
      {"BBS/MAIL", "DIR", "BBS/MAIL/DIR"},
      {"", "DIR", "DIR"},
      {".", "DIR", "DIR"},
      {"./BBS", "DIR", "./BBS/DIR"},
  };
  for (const join_case& c : cases) {
    EXPECT_EQ(host::join_host_path(c.folder, c.name), c.path) << c.folder << " + " << c.name;
  }
}

}  // namespace

TEST(parent_host_folder, is_the_folder_a_real_path_lies_in) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/bbs/BBS", "/srv/bbs"}, {"/srv", "/"}, {"/", "/"}};
  for (const auto& [path, parent] : cases)
    EXPECT_EQ(host::parent_host_folder(path), parent) << path;
}

// Empty pieces are no folder and no name: doubled, leading and trailing
// separators leave nothing behind.
TEST(split_leaving_out_empty, keeps_only_the_pieces_between_separators) {
  using pieces = std::vector<std::string>;
  EXPECT_EQ(host::split_leaving_out_empty("/srv//bbs/", '/'), (pieces{"srv", "bbs"}));
  EXPECT_EQ(host::split_leaving_out_empty("/srv/big::/mnt/cdrom:", ':'),
            (pieces{"/srv/big", "/mnt/cdrom"}));
  EXPECT_EQ(host::split_leaving_out_empty("a", ':'), (pieces{"a"}));
  EXPECT_EQ(host::split_leaving_out_empty("", ':'), pieces{});
  EXPECT_EQ(host::split_leaving_out_empty(":::", ':'), pieces{});
}
