#include "host/confined_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/test_hooks.h"
#include "support/temporary_drive.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// base/root is the confining folder; base/outside lies beside it and must
// never be reached. Links lead out by "..", by an absolute target and from
// deep below; read as if root were "/", each lands on root/outside.
// Every case runs on openat2 and on the component walk.
class confined_open_test : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (const std::string& folder : {base_ + "/outside", root_ + "/outside",
                                      root_ + "/bbs/area/deep", root_ + base_ + "/outside"}) {
      fs::create_directories(folder);
    }
    std::ofstream(base_ + "/outside/SECRET.TXT") << "secret";
    std::ofstream(root_ + "/outside/INSIDE.TXT") << "inside";
    std::ofstream(root_ + base_ + "/outside/INSIDE.TXT") << "inside";
    fs::create_symlink("../outside", root_ + "/up");
    fs::create_symlink(base_ + "/outside", root_ + "/abs");
    fs::create_symlink("../../../../../../../../outside", root_ + "/bbs/area/deep/esc");
    auto opened =
        posix::open_at(posix::at_working_directory, root_, posix::open_path | posix::open_folder);
    ASSERT_TRUE(opened) << opened.error();
    root_fd_ = std::move(*opened);
    force_component_walk(GetParam());
  }
  void TearDown() override { force_component_walk(false); }

  static std::string read_all(int fd) {
    std::string text;
    char buffer[64];
    for (;;) {
      auto count = posix::read_some(fd, buffer);
      if (!count || *count == 0) return text;
      text.append(buffer, *count);
    }
  }

  quendar_test::temporary_folder folder_{"quendar-confined-"};
  const std::string base_ = folder_.path().string();
  const std::string root_ = base_ + "/root";
  posix::owned_fd root_fd_;
};

TEST_P(confined_open_test, opens_stay_inside) {
  for (std::string path : {"../outside/INSIDE.TXT", "/outside/INSIDE.TXT", "up/INSIDE.TXT",
                           "abs/INSIDE.TXT", "bbs/area/deep/esc/../outside/INSIDE.TXT"}) {
    auto opened = open_confined(root_fd_.get(), path, posix::open_read);
    ASSERT_TRUE(opened) << path << " " << opened.error();
    EXPECT_EQ(read_all(opened->get()), "inside") << path;
  }
  EXPECT_EQ(open_confined(root_fd_.get(), "up/SECRET.TXT", posix::open_read).error(), ENOENT);
}

TEST_P(confined_open_test, creating_through_a_link_makes_the_file_inside) {
  auto created = open_confined(root_fd_.get(), "up/NEW.TXT",
                               posix::open_write | posix::open_create | posix::open_exclusive);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::exists(root_ + "/outside/NEW.TXT"));
  EXPECT_FALSE(fs::exists(base_ + "/outside/NEW.TXT"));
}

TEST_P(confined_open_test, an_entry_is_opened_without_following_a_link) {
  EXPECT_EQ(open_entry(root_fd_.get(), "up", posix::open_read).error(), ELOOP);
  for (const std::string name : {"", ".", "..", "outside/INSIDE.TXT"}) {
    EXPECT_EQ(open_entry(root_fd_.get(), name, posix::open_read).error(), EINVAL) << name;
  }
  auto folder = open_entry(root_fd_.get(), "outside", posix::open_path | posix::open_folder);
  ASSERT_TRUE(folder) << folder.error();
}

INSTANTIATE_TEST_SUITE_P(resolution, confined_open_test, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "component_walk" : "openat2";
                         });

}  // namespace
}  // namespace host
