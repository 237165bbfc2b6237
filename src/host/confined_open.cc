#include "host/confined_open.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/host_path.h"
#include "host/identity.h"
#include "host/shown_text.h"
#include "host/test_hooks.h"

namespace host {
namespace {

bool component_walk_forced = false;

// Limit on links followed in one path, as the kernel's.
constexpr int max_links_followed = 40;

constexpr unsigned root_user_id = 0;

constexpr posix::open_flags entry_handle = posix::open_path | posix::open_no_follow;

struct walked_folder {
  posix::owned_fd fd;
  std::string name;
};

// Where a walk stands: the folder it is beneath (the root, or a followed
// folder a link led into) and the folders below it as they were walked
// into, so that ".." is the real parent also after a link.
struct walk_position {
  int root_fd = -1;
  std::string_view root_path;  // its real host path
  // The followed folder's path as named; "" for the root.
  std::string_view followed_path;
  std::vector<walked_folder> folders;

  int fd() const { return folders.empty() ? root_fd : folders.back().fd.get(); }
  // The host path below the folder walked beneath of name in the folder walked to.
  std::string path_of(const std::string& name) const {
    std::string path;
    for (const walked_folder& folder : folders)
      path = join_host_path(path, folder.name);
    return join_host_path(path, name);
  }
};

struct walk_state {
  const confined_root& root;
  int links_followed = 0;
  // The first link refused; its path is filled in by the link whose target
  // was being walked when a refusal had no link of its own (".." above the root).
  std::optional<link_refusal> refusal;
};

result<posix::owned_fd> refuse(walk_state& state, link_refusal refusal, int error) {
  if (!state.refusal) state.refusal = std::move(refusal);
  return host_error{error, "open"};
}

// The names of an absolute link target below the root, when it lies inside
// the root's real path ("." skipped on the way there); std::nullopt when not.
std::optional<std::vector<std::string>> find_names_below_root(
    std::string_view real_path, const std::vector<std::string>& target) {
  if (real_path.empty() || real_path.front() != '/') return std::nullopt;
  const std::vector<std::string> root_names = split_host_path(real_path);
  std::size_t next = 0;
  for (const std::string& root_name : root_names) {
    while (next < target.size() && target[next] == ".")
      ++next;
    if (next == target.size() || target[next] != root_name) return std::nullopt;
    ++next;
  }
  return std::vector<std::string>(target.begin() + static_cast<std::ptrdiff_t>(next), target.end());
}

// A folder an absolute target may lie beneath, and its names below it.
struct reached_folder {
  int fd = -1;
  std::string_view real_path;
  std::string_view followed_path;
  std::vector<std::string> below;
};

// The root or followed folder whose path (real, or as named) the target's
// names begin with, the one that takes the most of them; std::nullopt when
// none does.
std::optional<reached_folder> find_folder_beneath(const confined_root& root,
                                                  const std::vector<std::string>& target) {
  std::optional<reached_folder> best;
  auto consider = [&](int fd, std::string_view path, std::string_view real_path,
                      std::string_view followed_path) {
    std::optional<std::vector<std::string>> below = find_names_below_root(path, target);
    if (!below || (best && best->below.size() <= below->size())) return;
    best = reached_folder{fd, real_path, followed_path, std::move(*below)};
  };
  consider(root.fd, root.real_path, root.real_path, "");
  for (const followed_folder& folder : root.followed) {
    consider(folder.fd, folder.real_path, folder.real_path, folder.named_path);
    consider(folder.fd, folder.named_path, folder.real_path, folder.named_path);
  }
  return best;
}

// An absolute path of names as a message shows it, "." and ".." taken away.
std::string show_absolute_path(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (name == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (name != ".") {
      kept.push_back(name);
    }
  }
  std::string path = "/";
  for (const std::string& name : kept)
    path = join_host_path(path, name);
  return path;
}

result<posix::owned_fd> walk_names(walk_state& state, walk_position& at,
                                   const std::vector<std::string>& names, bool in_link_target,
                                   std::optional<posix::open_flags> open_last);

// Walks a link's absolute target (its names from "/") beneath the root or
// the followed folder it lies in; a target in none of them is refused, the
// link whose target it is filling in its own path.
result<posix::owned_fd> walk_absolute(walk_state& state, walk_position& at,
                                      const std::vector<std::string>& target,
                                      std::optional<posix::open_flags> open_last) {
  std::optional<reached_folder> reached = find_folder_beneath(state.root, target);
  if (!reached) {
    link_refusal refusal;
    refusal.reason = link_refusal_reason::leads_out;
    refusal.target_path = show_absolute_path(target);
    return refuse(state, std::move(refusal), posix::outside_root_error);
  }
  at.root_fd = reached->fd;
  at.root_path = reached->real_path;
  at.followed_path = reached->followed_path;
  at.folders.clear();
  return walk_names(state, at, reached->below, true, open_last);
}

// Follows the link held by link_fd, the entry name of the folder `at`
// stands in: its target is walked from there (or, when absolute, from the
// root or the followed folder it lies in), then what it leads to is judged
// by its owner on the descriptor the walk opened (or entered) and hands on.
// named_by_path: the link is the last name of the path asked for.
result<posix::owned_fd> follow_link(walk_state& state, walk_position& at,
                                    const posix::owned_fd& link_fd,
                                    const posix::file_status& link_status, const std::string& name,
                                    bool named_by_path,
                                    std::optional<posix::open_flags> open_last) {
  const std::string link_path = at.path_of(name);
  const std::string link_folder(at.followed_path);
  link_refusal refusal;
  refusal.reason = link_refusal_reason::loop;
  refusal.link_path = link_path;
  refusal.link_folder = link_folder;
  refusal.named_by_path = named_by_path;
  refusal.link_owner = link_status.owner_id;
  if (++state.links_followed > max_links_followed) return refuse(state, refusal, ELOOP);
  auto target = posix::read_link(link_fd.get(), "");
  if (!target) return target.failure();
  refusal.reason = link_refusal_reason::leads_nowhere;
  if (target->empty()) return refuse(state, refusal, ENOENT);
  const std::vector<std::string> names = split_host_path(*target);
  if (open_last && (*open_last & posix::open_create) != 0) {
    // Nothing is made behind a link; O_EXCL, as the host's, takes no link at all.
    if ((*open_last & posix::open_exclusive) != 0) return host_error{EEXIST, "open"};
    *open_last &= ~posix::open_create;
  }
  auto reached = target->front() == '/' ? walk_absolute(state, at, names, open_last)
                                        : walk_names(state, at, names, true, open_last);
  if (!reached) {
    if (state.refusal && state.refusal->link_path.empty()) {
      state.refusal->link_path = link_path;
      state.refusal->link_folder = link_folder;
      state.refusal->named_by_path = named_by_path;
      state.refusal->link_owner = link_status.owner_id;
    } else if (reached.error() == ENOENT || reached.error() == ENOTDIR) {
      refusal.reason = link_refusal_reason::leads_nowhere;
      return refuse(state, refusal, reached.error());
    }
    return reached;
  }
  auto target_status = posix::status_of(open_last ? reached->get() : at.fd());
  if (!target_status) return target_status.failure();
  if (link_status.owner_id != root_user_id && link_status.owner_id != target_status->owner_id) {
    refusal.reason = link_refusal_reason::owner_mismatch;
    refusal.target_owner = target_status->owner_id;
    refusal.target_is_folder = target_status->is_folder();
    return refuse(state, refusal, EACCES);
  }
  return reached;
}

// Walks names from `at`, every step opened with O_NOFOLLOW from the folder
// held before it. Every name but the last is entered as a folder; the last
// is opened with open_last (returned), or entered too when there is none.
// ".." in the path asked for stops at the folder walked beneath (the root,
// as openat2's RESOLVE_IN_ROOT, or the followed folder a link led into); in
// a link's target it leads where the host's ".." leads from there, judged
// again as an absolute target.
result<posix::owned_fd> walk_names(walk_state& state, walk_position& at,
                                   const std::vector<std::string>& names, bool in_link_target,
                                   std::optional<posix::open_flags> open_last) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == ".") continue;
    if (name == "..") {
      if (!at.folders.empty()) {
        at.folders.pop_back();
      } else if (in_link_target) {
        // The folder's real path holds no link: each ".." here is its parent's.
        std::vector<std::string> target = split_host_path(at.root_path);
        std::size_t next = i;
        for (; next < names.size() && (names[next] == ".." || names[next] == "."); ++next) {
          if (names[next] == ".." && !target.empty()) target.pop_back();
        }
        target.insert(target.end(), names.begin() + static_cast<std::ptrdiff_t>(next), names.end());
        return walk_absolute(state, at, target, open_last);
      }
      continue;
    }
    const bool last = i + 1 == names.size();
    const bool opened_last = last && open_last;
    auto entry = posix::open_at(at.fd(), name, entry_handle);
    if (!entry) {
      if (opened_last && entry.error() == ENOENT && (*open_last & posix::open_create) != 0) {
        return posix::open_at(at.fd(), name, *open_last | posix::open_no_follow);
      }
      return entry.failure();
    }
    auto status = posix::status_of(entry->get());
    if (!status) return status.failure();
    if (status->is_link()) {
      if (opened_last && (*open_last & posix::open_no_follow) != 0) {
        return posix::open_at(at.fd(), name, *open_last);
      }
      auto followed = follow_link(state, at, *entry, *status, name, last && !in_link_target,
                                  last ? open_last : std::nullopt);
      if (!followed || last) return followed;
      continue;
    }
    if (!opened_last) {
      if (!status->is_folder()) return host_error{ENOTDIR, "open"};
      at.folders.push_back({std::move(*entry), name});
      continue;
    }
    auto opened = posix::open_at(at.fd(), name, *open_last | posix::open_no_follow);
    if (opened && (*open_last & posix::open_path) != 0) {
      // Swapped for a link since it was looked at: O_PATH would hold the link.
      auto now = posix::status_of(opened->get());
      if (!now) return now.failure();
      if (now->is_link()) return host_error{ELOOP, "open"};
    }
    return opened;
  }
  if (!open_last) return posix::owned_fd();
  return posix::open_at(at.fd(), ".", *open_last);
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
  return split_leaving_out_empty(path, '/');
}

confined_opening open_confined_judged(const confined_root& root, std::string_view host_path,
                                      posix::open_flags flags) {
  if (!component_walk_forced && kernel_has_openat2(root.fd)) {
    // No link on the way: the kernel's walk is the whole answer, its failure
    // named by host_path already.
    auto opened = posix::open_in_root(root.fd, std::string(host_path), flags);
    if (opened || opened.error() != ELOOP) return {std::move(opened), std::nullopt};
  }
  walk_state state{root, 0, std::nullopt};
  walk_position at{root.fd, root.real_path, "", {}};
  auto opened = walk_names(state, at, split_host_path(host_path), false, flags);
  if (opened) state.refusal.reset();
  return {std::move(opened).with_path(std::string(host_path)), std::move(state.refusal)};
}

result<posix::owned_fd> open_confined(const confined_root& root, std::string_view host_path,
                                      posix::open_flags flags) {
  return std::move(open_confined_judged(root, host_path, flags).opened);
}

result<posix::owned_fd> open_entry(int folder_fd, const std::string& name,
                                   posix::open_flags flags) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return host_error{EINVAL, "open"};
  }
  return posix::open_at(folder_fd, name, flags | posix::open_no_follow);
}

result<path_toward_root> resolve_toward_root(std::string_view root_real_path,
                                             std::string_view host_path, const link_reader& read) {
  const std::vector<std::string> root_names = split_host_path(root_real_path);
  // The names still to resolve, the next one last.
  std::vector<std::string> pending = split_host_path(host_path);
  std::reverse(pending.begin(), pending.end());
  std::vector<std::string> resolved;  // link-free, from "/"
  auto is_inside = [&] {
    return resolved.size() >= root_names.size() &&
           std::equal(root_names.begin(), root_names.end(), resolved.begin());
  };
  auto join_from = [](const std::vector<std::string>& names, std::size_t first) {
    std::string path;
    for (std::size_t i = first; i < names.size(); ++i)
      path = join_host_path(path, names[i]);
    return path;
  };
  int links_followed = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(name));
    auto read_target = read("/" + join_from(resolved, 0));
    if (!read_target) return read_target.failure();
    if (!*read_target) continue;
    const std::string& target = **read_target;
    if (is_inside()) {
      // The root's own link: the confined walk judges it, and what follows.
      resolved.insert(resolved.end(), pending.rbegin(), pending.rend());
      return path_toward_root{true, join_from(resolved, root_names.size())};
    }
    if (++links_followed > max_links_followed) return host_error{ELOOP, "open"};
    resolved.pop_back();
    if (target.empty()) return host_error{ENOENT, "open"};
    if (target.front() == '/') resolved.clear();
    std::vector<std::string> target_names = split_host_path(target);
    pending.insert(pending.end(), target_names.rbegin(), target_names.rend());
  }
  if (is_inside()) return path_toward_root{true, join_from(resolved, root_names.size())};
  return path_toward_root{false, "/" + join_from(resolved, 0)};
}

result<path_toward_root> resolve_toward_root(std::string_view root_real_path,
                                             std::string_view host_path) {
  return resolve_toward_root(
      root_real_path, host_path, [](const std::string& path) -> result<std::optional<std::string>> {
        auto status = posix::status_of_entry(posix::at_working_directory, path);
        if (!status) return status.failure();
        if (!status->is_link()) return std::optional<std::string>();
        auto target = posix::read_link(posix::at_working_directory, path);
        if (!target) return target.failure();
        // The result is the optional it derives from.
        return static_cast<std::optional<std::string>>(std::move(target));
      });
}

void force_component_walk(bool on) {
  component_walk_forced = on;
}

std::string locate_refused_link(const link_refusal& refusal, std::string_view root_host_folder) {
  const std::string_view folder =
      refusal.link_folder.empty() ? root_host_folder : std::string_view(refusal.link_folder);
  return join_host_path(folder, refusal.link_path);
}

std::string describe_link_refusal(const link_refusal& refusal, std::string_view root_host_folder) {
  using enum link_refusal_reason;
  // A link on the way that is refused is named.
  const std::string on_the_way =
      refusal.named_by_path
          ? ""
          : "the link " + show_host_text(locate_refused_link(refusal, root_host_folder)) +
                " on its way ";
  switch (refusal.reason) {
    case owner_mismatch:
      return "link not followed: " + (on_the_way.empty() ? "" : on_the_way + "is ") + "owned by " +
             describe_user(refusal.link_owner) + ", what it leads to by " +
             describe_user(refusal.target_owner);
    case leads_out:
      return "link not followed: " + (on_the_way.empty() ? "it " : on_the_way) +
             "leads out of the drive";
    case loop:
      return "link not followed: it leads round in a loop of links";
    case leads_nowhere:
      break;
  }
  return "link leads nowhere";
}

}  // namespace host
