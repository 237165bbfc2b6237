// The drive's tests' fixture: a throwaway drive beside a folder it must never
// reach, with the helpers the tests of the drive's files share.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "dos/file_services.h"
#include "dos/test_hooks.h"
#include "host/test_hooks.h"
#include "support/host_files.h"
#include "support/temporary_drive.h"

namespace quendar_test {

namespace fs = std::filesystem;

// Which of names the host lists first in folder: DOSBox numbers in that order.
inline std::string first_listed(const std::string& folder, const std::set<std::string>& names) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (names.contains(entry.path().filename().string())) return entry.path().filename().string();
  }
  return "";
}

inline std::set<std::string> dos_names_of(const std::vector<dos::dos_entry>& entries) {
  std::set<std::string> names;
  for (const dos::dos_entry& entry : entries)
    names.insert(entry.dos_name);
  return names;
}

// The host name the lookup every file operation makes (locate_dos_file)
// finds for dos_name in the current folder; std::nullopt for none.
inline std::optional<std::string> look_up_host_name(std::string_view dos_name) {
  host::result<dos::dos_file_location> location = dos::locate_dos_file(dos_name);
  if (!location) return std::nullopt;
  return location->host_name;
}

inline constexpr long long one_year_s = 365LL * 24 * 60 * 60;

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
    ASSERT_FALSE(dos::mount_drive({'C', root_}, working_dir));
  }
  // \AREA with one file A.TXT, current, its names read.
  void enter_area_with_cached_names() {
    make_folder("AREA");
    make_file("AREA/A.TXT");
    mount();
    ASSERT_TRUE(dos::change_directory("\\AREA"));
    ASSERT_EQ(look_up_host_name("A.TXT"), "A.TXT");
  }
  // Begins replacing DIR in the area enter_area_with_cached_names made
  // current; neither that nor listing the area then reads the folder, and the
  // listing shows A.TXT alone.
  void begin_replacement_keeping_names(std::optional<dos::replacement_file>& file) {
    const unsigned long long reads = dos::count_folder_reads();
    host::result<dos::replacement_file> begun = dos::begin_replacement("DIR", false);
    ASSERT_TRUE(begun);
    file = std::move(*begun);
    auto listed = dos::list_folder("");
    ASSERT_TRUE(listed);
    EXPECT_EQ(dos::count_folder_reads(), reads);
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
    const unsigned long long reads = dos::count_folder_reads();
    for (int i = 0; i < count; ++i) {
      const std::string area = "A" + std::to_string(i);
      EXPECT_TRUE(dos::change_directory("\\BBS\\" + area)) << area;
      EXPECT_EQ(look_up_host_name("FILE.TXT"), "FILE.TXT") << area;
    }
    return dos::count_folder_reads() - reads;
  }
  static std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
      host::result<std::size_t> count = dos::read_file(fd, buffer);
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

}  // namespace quendar_test
