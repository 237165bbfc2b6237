// A host folder of a test's own, and mounting it as the drive. Tests run in
// parallel, so each folder has a unique name.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "dos/drive.h"

namespace quendar_test {

// A new, empty folder `prefix` + six unique characters in `parent` (by
// default the system's temporary folder), removed with all it holds when the
// object goes. Making it throws std::system_error; a failed removal fails the
// running test.
class temporary_folder {
 public:
  explicit temporary_folder(std::string_view prefix, const std::filesystem::path& parent =
                                                         std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~temporary_folder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
  }
  temporary_folder(const temporary_folder&) = delete;
  temporary_folder& operator=(const temporary_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Mounts `folder` as drive C, starting in the host folder `working_dir`
// ("" for the drive's root); returns the text of mount_drive's refusal, ""
// when it mounted, so that a failed assertion shows why.
inline std::string mount_as_drive(const std::filesystem::path& folder,
                                  const std::filesystem::path& working_dir = {}) {
  const auto refused = dos::mount_drive({'C', folder.string()}, working_dir.string());
  return refused ? refused->text : "";
}

// A throwaway drive holding a folder BBS, mounted with its root current.
class board_drive_test : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(root_ / "BBS");
    ASSERT_EQ(mount_as_drive(root_, root_), "");
  }

  temporary_folder folder_{"board_drive_"};
  const std::filesystem::path root_ = folder_.path();
};

}  // namespace quendar_test
