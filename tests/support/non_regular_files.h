// Host files that are neither regular files nor folders, made by tests at a
// path: a FIFO (which a plain open waits on for ever), a socket, and a
// character device like /dev/null (only where the process may mknod).
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace quendar_test {

enum class special_kind { fifo, socket, device };

struct special_file_case {
  const char* what;
  special_kind kind;
};

inline const std::vector<special_file_case>& special_file_cases() {
  static const std::vector<special_file_case> cases = {
      {"FIFO", special_kind::fifo},
      {"socket", special_kind::socket},
      {"character device", special_kind::device},
  };
  return cases;
}

// Makes the special file at path; false when the host will not (a device
// without the right to make one, a path too long for a socket).
inline bool make_special_file(const std::filesystem::path& path, special_kind kind) {
  const std::string name = path.string();
  switch (kind) {
    case special_kind::fifo:
      return mkfifo(name.c_str(), 0666) == 0;
    case special_kind::device:
      return mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case special_kind::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (name.size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      close(fd);  // the socket's file stays
      return bound;
    }
  }
  return false;
}

}  // namespace quendar_test
