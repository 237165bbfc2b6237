#include "dos/folder_name_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/test_hooks.h"
#include "host/posix.h"
#include "support/temporary_drive.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

constexpr host::posix::open_flags folder_handle = host::posix::open_path | host::posix::open_folder;

// Folders F0 .. F<count - 1>, each holding one file, open as folder handles.
class folder_name_cache_test : public testing::Test {
 protected:
  void make_folders(int count) {
    for (int i = 0; i < count; ++i) {
      const fs::path folder = folder_.path() / ("F" + std::to_string(i));
      fs::create_directory(folder);
      fs::create_directory(folder / "SUB");
      auto opened =
          host::posix::open_at(host::posix::at_working_directory, folder.string(), folder_handle);
      ASSERT_TRUE(opened) << folder;
      folders_.push_back(std::move(*opened));
    }
    forget_all_folder_names();
  }
  // The folder reads that looking up folder i takes.
  unsigned long long count_reads_of_lookup(int i) {
    const unsigned long long reads = count_folder_reads();
    auto names = get_folder_names(folders_[i].get());
    const unsigned long long taken = count_folder_reads() - reads;
    EXPECT_TRUE(names && find_by_dos_name(**names, "SUB") != nullptr) << i;
    return taken;
  }

  quendar_test::temporary_folder folder_{"quendar-names-"};
  std::vector<host::posix::owned_fd> folders_;
};

// The cache holds 32 folders: a folder looked up between all the others
// stays, and of the rest the ones looked up longest ago go first.
TEST_F(folder_name_cache_test, keeps_32_folders_dropping_the_least_recently_used) {
  ASSERT_NO_FATAL_FAILURE(make_folders(40));
  EXPECT_EQ(count_reads_of_lookup(0), 1u);
  for (int i = 1; i < 40; ++i) {
    EXPECT_EQ(count_reads_of_lookup(i), 1u) << i;
    EXPECT_EQ(count_reads_of_lookup(0), 0u) << i;
    EXPECT_LE(count_cached_folders(), 32u) << i;
  }
  // F0 and the 31 looked up last, F9 .. F39, are kept; F8 went.
  for (int i = 39; i >= 9; --i)
    EXPECT_EQ(count_reads_of_lookup(i), 0u) << i;
  EXPECT_EQ(count_reads_of_lookup(8), 1u);
}

// A folder is known by what it is, not by its handle: one opened again finds
// the same names, and forgetting it through one forgets it for both.
TEST_F(folder_name_cache_test, a_folder_is_forgotten_whatever_handle_names_it) {
  ASSERT_NO_FATAL_FAILURE(make_folders(2));
  auto second = host::posix::open_at(host::posix::at_working_directory,
                                     (folder_.path() / "F0").string(), folder_handle);
  ASSERT_TRUE(second);
  EXPECT_EQ(count_reads_of_lookup(0), 1u);
  EXPECT_EQ(count_reads_of_lookup(1), 1u);
  folders_.push_back(std::move(*second));
  EXPECT_EQ(count_reads_of_lookup(2), 0u);
  forget_folder_names(folders_[2].get());
  EXPECT_EQ(count_reads_of_lookup(0), 1u);
  EXPECT_EQ(count_reads_of_lookup(1), 0u) << "another folder stays";
}

}  // namespace
}  // namespace dos
