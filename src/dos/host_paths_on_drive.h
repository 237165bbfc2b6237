// Host paths onto the drive: whether one (PATH, QUENDAR_DOSBOX) leads onto
// it, and its open there confined as every name on the drive is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/posix.h"
#include "host/result.h"

namespace dos {

// Whether a host path (absolute) leads onto the drive, by
// host::resolve_toward_root from the drive folder's real path: its names
// are resolved as the host resolves them only up to the first link on the
// drive, which no one but open_on_drive follows. On the drive: the host
// names below the drive folder to open there ("" for the drive folder
// itself). std::nullopt: it lies elsewhere, the host's own. Fails with the
// host's reason when a name on the way cannot be looked at.
host::result<std::optional<std::string>> locate_host_path_on_drive(std::string_view host_path);

// Opens host_path (host names below the drive folder, "/"-joined; "" is the
// drive folder) confined to the drive as every name on it is: links are
// followed as the drive does (unfollowed_link).
host::result<host::posix::owned_fd> open_on_drive(std::string_view host_path,
                                                  host::posix::open_flags flags);

// open_on_drive, and when a link on the way was not followed, that link's
// host path (the drive folder's real path, or the followed folder's as
// named, then the names walked: host::locate_refused_link) and why,
// as host::describe_link_refusal tells it of the link itself ("link not followed:
// it leads out of the drive"); a link that leads nowhere is no refusal here.
struct link_not_followed {
  std::string host_path;
  std::string reason;
};
struct drive_opening {
  host::result<host::posix::owned_fd> opened = host::host_error{EIO};
  std::optional<link_not_followed> refused;  // none when no link was refused
};
drive_opening open_on_drive_judged(std::string_view host_path, host::posix::open_flags flags);

}  // namespace dos
