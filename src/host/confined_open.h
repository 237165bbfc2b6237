// Opening host paths confined to one folder, the drive's root. A link on the
// way is followed as the host follows it, but only when that stays inside
// the root (or beneath a folder outside it that the user named) and the
// link is owned by root or by the owner of what it leads to (Apache's
// SymLinksIfOwnerMatch): a link another user made must not lead a run into
// a folder of root's or of a third user. ".." in the path asked for never
// climbs above the root. The kernel walks a path without
// links (openat2); a link on the way, or a kernel without openat2, gets the
// checked walk, one component at a time, each link judged on the very
// descriptors that are then used.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix.h"
#include "host/result.h"

namespace host {

// The names of a host path joined by "/", empty ones (from "//" or a
// leading or trailing "/") left out; "." and ".." are kept as names.
std::vector<std::string> split_host_path(std::string_view path);

// A folder outside the root that links may also lead into, as the user
// named it: its descriptor, its real host path and the path it was named
// by; an absolute target that lies beneath either is read from the
// descriptor. What is reached through it stays beneath it: a link there
// that leads out of it is judged again.
struct followed_folder {
  int fd = -1;
  std::string_view real_path;
  std::string_view named_path;
};

// The folder opens are confined to: its descriptor, and its real host path,
// which an absolute link's target must lie in (it is then read from the
// root's descriptor, not from the host's "/"), or beneath one of the
// followed folders.
struct confined_root {
  int fd = -1;
  std::string_view real_path;
  std::span<const followed_folder> followed{};
};

// Why a link on the way was not followed, each with the errno value the
// open fails with for it.
enum class link_refusal_reason {
  // EACCES: neither root nor the owner of what it leads to owns it.
  owner_mismatch,
  // posix::outside_root_error: a target outside the root and every followed
  // folder (an absolute one, or ".." above it).
  leads_out,
  // ELOOP: more than 40 links on the way.
  loop,
  // ENOENT or ENOTDIR: what it names is not there (it dangles).
  leads_nowhere,
};

struct link_refusal {
  link_refusal_reason reason = link_refusal_reason::leads_nowhere;
  // The link refused, host names below the root, or below the followed
  // folder link_folder names, as walked (a link before it already
  // followed), "/"-joined.
  std::string link_path;
  // The followed folder (its path as named) link_path lies below; "" for the root.
  std::string link_folder;
  // For leads_out: the host path it leads to, ".." taken back from where the
  // walk stood ("/mnt/cdrom/files").
  std::string target_path;
  // It is the path's last name itself, not a link on its way (a folder
  // before it, or one that its target leads through).
  bool named_by_path = false;
  unsigned link_owner = 0;
  // For owner_mismatch: the owner of what the link leads to, and whether
  // that is a folder.
  unsigned target_owner = 0;
  bool target_is_folder = false;
};

// The refused link's host path, not shown safely: below the followed
// folder it lies in (as the user named it), else below root_host_folder,
// the real path of the folder the open was confined to.
std::string locate_refused_link(const link_refusal& refusal, std::string_view root_host_folder);

// A refusal's text, shown safely, root_host_folder being the real path of
// the folder the open was confined to: "link not followed: owned by X, what
// it leads to by Y", "link not followed: it leads out of the drive", "link
// not followed: it leads round in a loop of links", "link leads nowhere"; a
// link refused on the way is named where it is (locate_refused_link: "the
// link /srv/bbs/BBS/X on its way is owned by ...").
std::string describe_link_refusal(const link_refusal& refusal, std::string_view root_host_folder);

// An open, and when it failed on a link not followed, why.
struct confined_opening {
  result<posix::owned_fd> opened = host_error{EIO};
  std::optional<link_refusal> refusal;
};

// Opens host_path (host names joined by "/", relative to root.fd) with
// flags, following links by the rule above. With posix::open_create the
// last component may be created, never behind a link (a dangling one
// gives ENOENT, and with posix::open_exclusive any link EEXIST, as the
// host's O_EXCL does).
confined_opening open_confined_judged(const confined_root& root, std::string_view host_path,
                                      posix::open_flags flags);
result<posix::owned_fd> open_confined(const confined_root& root, std::string_view host_path,
                                      posix::open_flags flags);

// Where a host path meets a confined root. Its names are resolved from "/"
// as the host resolves them (each link read and its target put in its
// place, ".." taken from the link-free path so far), but a link met in the
// root's real path or beneath it is not read: from there on the path is the
// root's, to be walked by open_confined under its link rule. A path whose
// resolution never meets such a link, and that does not end inside the
// root, is the host's own. More than 40 links give ELOOP; a name that
// cannot be looked at gives the host's reason.
struct path_toward_root {
  bool inside = false;
  // Inside: the names below the root still to walk, "/"-joined ("" for the
  // root itself). Outside: the link-free path the names resolved to.
  std::string path;
};

// What one name of a path is, given the link-free path to it: its target
// when it is a link, std::nullopt when it is not.
using link_reader =
    std::function<result<std::optional<std::string>>(const std::string& link_free_path)>;

result<path_toward_root> resolve_toward_root(std::string_view root_real_path,
                                             std::string_view host_path, const link_reader& read);
// With the host's own names (lstat and readlink, one name at a time).
result<path_toward_root> resolve_toward_root(std::string_view root_real_path,
                                             std::string_view host_path);

// Opens the entry name of the open folder folder_fd without following a link
// there (for creating beside a target). A name that is empty, "." or ".." or
// holds "/" gives EINVAL.
result<posix::owned_fd> open_entry(int folder_fd, const std::string& name, posix::open_flags flags);

}  // namespace host
