// Reading and writing whole host files in tests, bytes as they are.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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

}  // namespace quendar_test
