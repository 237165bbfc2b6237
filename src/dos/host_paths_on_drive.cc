/*
 * Tells where a host path falls on the drive and opens such paths confined to it; the names the
 * first function yields are what the two opens take.
 */
#include "dos/host_paths_on_drive.h"

#include <utility>

#include "dos/drive_state.h"
#include "host/confined_open.h"

namespace dos {

host::result<std::optional<std::string>> locate_host_path_on_drive(std::string_view host_path) {
  auto place = host::resolve_toward_root(mount().real_folder, host_path);
  if (!place) return place.failure();
  // A success holding no value, so callers check the result for an error before they check the
  // optional.
  if (!place->inside) return std::optional<std::string>();
  return std::optional<std::string>(std::move(place->path));
}

host::result<host::posix::owned_fd> open_on_drive(std::string_view host_path,
                                                  host::posix::open_flags flags) {
  return host::open_confined(confined_drive(), host_path.empty() ? "." : host_path, flags);
}

drive_opening open_on_drive_judged(std::string_view host_path, host::posix::open_flags flags) {
  host::confined_opening judged =
      host::open_confined_judged(confined_drive(), host_path.empty() ? "." : host_path, flags);
  // Only the opened result is moved out; judged.refusal is still read below.
  drive_opening opening{std::move(judged.opened), std::nullopt};
  // A link leading nowhere leaves refused empty, so the program search in process.cc goes on
  // instead of stopping there.
  if (judged.refusal && judged.refusal->reason != host::link_refusal_reason::leads_nowhere) {
    // The message names the link itself, wherever on the way it stood.
    host::link_refusal refusal = *judged.refusal;
    refusal.named_by_path = true;
    opening.refused = link_not_followed{host::locate_refused_link(refusal, mount().real_folder),
                                        host::describe_link_refusal(refusal, mount().real_folder)};
  }
  return opening;
}

}  // namespace dos
