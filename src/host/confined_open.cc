#include "host/confined_open.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "host/test_hooks.h"

namespace host {
namespace {

bool component_walk_forced = false;

// Limit on links followed in one path, as the kernel's.
constexpr int max_links_followed = 40;

// The same rule as openat2's RESOLVE_IN_ROOT, one component at a time: every
// step opens with O_NOFOLLOW, a link's target is spliced into the rest of the
// path (from the root when absolute), and ".." stops at the root.
result<posix::owned_fd> open_by_component_walk(int root_fd, std::string_view path,
                                               posix::open_flags flags) {
  std::vector<posix::owned_fd> folders;  // the folders walked into below the root
  auto current = [&] { return folders.empty() ? root_fd : folders.back().get(); };
  std::deque<std::string> pending;
  for (std::string& name : split_host_path(path))
    pending.push_back(std::move(name));
  int links_followed = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (!folders.empty()) folders.pop_back();
      continue;
    }
    const bool last = pending.empty();
    auto status = posix::status_of_entry(current(), name);
    if (!status) {
      if (last && status.error() == ENOENT && (flags & posix::open_create) != 0) {
        return posix::open_at(current(), name, flags | posix::open_no_follow);
      }
      return host_error{status.error()};
    }
    if (status->is_link()) {
      if (++links_followed > max_links_followed) return host_error{ELOOP};
      auto target = posix::read_link(current(), name);
      if (!target) return host_error{target.error()};
      if (target->empty()) return host_error{ENOENT};
      if (target->front() == '/') folders.clear();
      const std::vector<std::string> spliced = split_host_path(*target);
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      continue;
    }
    if (last) return posix::open_at(current(), name, flags | posix::open_no_follow);
    if (!status->is_folder()) return host_error{ENOTDIR};
    auto next = posix::open_at(current(), name,
                               posix::open_path | posix::open_folder | posix::open_no_follow);
    if (!next) return next;
    folders.push_back(std::move(*next));
  }
  return posix::open_at(current(), ".", flags);
}

// Whether openat2 works here: a kernel without it, or a sandbox that
// refuses it, gets the walk. Asked once a process.
bool kernel_has_openat2(int root_fd) {
  static const bool has = [root_fd] {
    auto probe = posix::open_in_root(root_fd, ".", posix::open_path);
    return probe || (probe.error() != ENOSYS && probe.error() != EPERM);
  }();
  return has;
}

}  // namespace

std::vector<std::string> split_host_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

result<posix::owned_fd> open_confined(int root_fd, std::string_view host_path,
                                      posix::open_flags flags) {
  if (!component_walk_forced && kernel_has_openat2(root_fd)) {
    return posix::open_in_root(root_fd, std::string(host_path), flags);
  }
  return open_by_component_walk(root_fd, host_path, flags);
}

result<posix::owned_fd> open_entry(int folder_fd, const std::string& name,
                                   posix::open_flags flags) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return host_error{EINVAL};
  }
  return posix::open_at(folder_fd, name, flags | posix::open_no_follow);
}

void force_component_walk(bool on) {
  component_walk_forced = on;
}

}  // namespace host
