// The mount's state, private to the drive's own files (the mount, the folder
// walk, resolution, the link rule, host paths, writes and the read-ahead's
// hooks): the drive folder, the current directory and the folder kept from
// the last walk, with the helpers that read them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/folder_name_cache.h"
#include "host/confined_open.h"
#include "host/host_path.h"
#include "host/posix.h"
#include "host/result.h"

namespace dos {

struct folder_step {
  std::string host_name;
  std::string dos_name;
  bool operator==(const folder_step&) const = default;
};

// A folder outside the drive that links may lead into: its descriptor and
// paths, which followed_folder's views point into.
struct followed_hold {
  host::posix::owned_fd fd;
  std::string real_path;
  std::string named_path;
};

struct mount_state {
  char letter = 'C';
  std::string real_folder;
  host::posix::owned_fd root;
  host::posix::file_status root_status;
  unsigned int serial = 0;
  std::vector<folder_step> current;
  std::string current_dos_path = "\\";
  host::posix::owned_fd current_fd;
  // Its status (the names are kept under its identity, which a descriptor
  // keeps): taken anew by every look at its time (current_folder_time), a
  // listing's first step, so that a CD takes none.
  std::optional<host::posix::file_status> current_status;
  bool current_readable = false;  // not O_PATH: its names read without a second open
  // The folder the last walk passed just before its end (\BBS, for
  // "CD \BBS\AREA"), kept open for the next walk through it, which takes
  // it only while its parent's entry of that name is still this very
  // folder: one look instead of an open, a look and a close.
  std::vector<folder_step> passed_steps;
  host::posix::owned_fd passed_fd;
  host::posix::file_status passed_status;
  // The folders set_followed_folders opened, kept across mounts.
  std::vector<followed_hold> followed_holds;
  std::vector<host::followed_folder> followed;
};

inline mount_state& mount() {
  static mount_state state;
  return state;
}

inline int drive_root_fd() {
  return mount().root.get();
}

// The drive's root for confined opens: links are followed inside it, and
// into the followed folders, only.
inline host::confined_root confined_drive() {
  return {drive_root_fd(), mount().real_folder, mount().followed};
}

constexpr host::posix::open_flags folder_handle = host::posix::open_path | host::posix::open_folder;
// The folder a walk ends in is opened to read: a listing there, the usual
// next step, then reads its names through the same descriptor.
constexpr host::posix::open_flags readable_folder =
    host::posix::open_read | host::posix::open_folder;

inline std::string join_host_path(const std::vector<folder_step>& steps) {
  if (steps.empty()) return ".";
  std::string path;
  for (const folder_step& step : steps)
    path = host::join_host_path(path, step.host_name);
  return path;
}

inline std::string join_dos_path(const std::vector<folder_step>& steps) {
  std::string path;
  for (const folder_step& step : steps)
    path += "\\" + step.dos_name;
  return path.empty() ? "\\" : path;
}

// A folder that a path names: its steps from the drive's root and a
// descriptor of it (O_PATH unless readable), owned or borrowed from the
// mount (the drive's root or the current folder) with the status the mount
// keeps.
struct resolved_folder {
  std::vector<folder_step> steps;
  host::posix::owned_fd owned;
  int fd = -1;
  std::optional<host::posix::file_status> status;
  bool readable = false;

  void take(host::posix::owned_fd opened, bool opened_readable = false) {
    fd = opened.get();
    owned = std::move(opened);
    status.reset();
    readable = opened_readable;
  }
  void borrow(int mounted, const std::optional<host::posix::file_status>& mounted_status,
              bool mounted_readable) {
    owned.reset();
    fd = mounted;
    status = mounted_status;
    readable = mounted_readable;
  }
  held_folder held() const { return {fd, status ? &*status : nullptr, readable}; }
  // A descriptor the caller owns.
  host::result<host::posix::owned_fd> release() {
    if (owned.is_open()) {
      fd = -1;
      return std::move(owned);
    }
    return host::posix::duplicate(fd);
  }
};

}  // namespace dos
