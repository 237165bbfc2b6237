// Host files in tests: whole files read and written, bytes as they are, and
// the dates, owners and creation mask that tests set up.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace quendar_test {

// The bytes of the file at path; "" when it cannot be read.
inline std::string read_host_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the file at path hold text, with the permission bits mode.
inline void write_host_file(const std::filesystem::path& path, std::string_view text,
                            std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, mode);
}

// Dates the file at path (links followed) `seconds` after the epoch; a
// failure throws.
inline void set_modification_time(const std::filesystem::path& path, long long seconds) {
  const std::chrono::sys_seconds moment{std::chrono::seconds(seconds)};
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(moment));
}

// Gives the file at path (links followed) an owner and a group, as chown(2)
// does (set-ID bits are cleared); a failure throws.
inline void set_host_owner(const std::filesystem::path& path, unsigned owner_id,
                           unsigned group_id) {
  if (chown(path.c_str(), owner_id, group_id) != 0) {
    throw std::system_error(errno, std::generic_category(), "chown " + path.string());
  }
}

// Gives the link at path itself an owner and a group, as lchown(2) does; a
// failure throws.
inline void set_link_owner(const std::filesystem::path& path, unsigned owner_id,
                           unsigned group_id) {
  if (lchown(path.c_str(), owner_id, group_id) != 0) {
    throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
  }
}

// Sets the process's file creation mask for as long as it lives.
class scoped_umask {
 public:
  explicit scoped_umask(unsigned mask) : saved_(umask(mask)) {}
  ~scoped_umask() { umask(saved_); }
  scoped_umask(const scoped_umask&) = delete;
  scoped_umask& operator=(const scoped_umask&) = delete;

 private:
  mode_t saved_;
};

}  // namespace quendar_test
