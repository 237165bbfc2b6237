// Opening host paths confined to one folder, the drive's root: links are
// followed as if that folder were "/", and ".." never climbs above it. The
// kernel does this with openat2(2); where it cannot, the same rule is walked
// one component at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/posix.h"
#include "host/result.h"

namespace host {

// The names of a host path joined by "/", empty ones (from "//" or a
// leading or trailing "/") left out; "." and ".." are kept as names.
std::vector<std::string> split_host_path(std::string_view path);

// Opens host_path (host names joined by "/", relative to root_fd) with
// flags, following links inside the root only. With posix::open_create the
// last component may be created, never outside the root.
result<posix::owned_fd> open_confined(int root_fd, std::string_view host_path,
                                      posix::open_flags flags);

// Opens the entry name of the open folder folder_fd without following a link
// there (for creating beside a target). A name that is empty, "." or ".." or
// holds "/" gives EINVAL.
result<posix::owned_fd> open_entry(int folder_fd, const std::string& name, posix::open_flags flags);

}  // namespace host
