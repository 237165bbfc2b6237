#include "dos/folder_writes.h"

#include "dos/dos_names.h"
#include "dos/drive_state.h"
#include "dos/folder_name_cache.h"
#include "host/confined_open.h"
#include "host/host_path.h"

namespace dos {
namespace {

// A located file's folder as the drive held it when it looked.
held_folder held_location_folder(const dos_file_location& at) {
  return {at.folder.get(), at.folder_status ? &*at.folder_status : nullptr, false};
}

// Runs change, which creates or removes only the hidden name hidden_name in
// at's folder. Our own temporaries are in no folder's names, so those stay;
// any other hidden name counts for the others' aliases.
template <typename Change>
auto change_hidden_name(const dos_file_location& at, const std::string& hidden_name, Change change)
    -> decltype(change()) {
  if (!is_hidden_host_name(hidden_name)) return host::host_error{EINVAL};
  auto changed = change();
  if (!is_own_temporary_name(hidden_name)) forget_folder_names(held_location_folder(at));
  return changed;
}

}  // namespace

host::result<host::posix::owned_fd> create_hidden_file(const dos_file_location& at,
                                                       const std::string& hidden_name) {
  return change_hidden_name(at, hidden_name, [&] {
    return host::open_entry(
        at.folder.get(), hidden_name,
        host::posix::open_write | host::posix::open_create | host::posix::open_exclusive);
  });
}

host::result<void> remove_hidden_file(const dos_file_location& at, const std::string& hidden_name) {
  return change_hidden_name(at, hidden_name, [&] {
    return host::posix::remove_in(at.folder.get(), hidden_name.c_str());
  });
}

host::result<void> rename_over(const dos_file_location& at, const std::string& hidden_name,
                               const std::string& target) {
  auto renamed = host::posix::rename_in(at.folder.get(), hidden_name, target);
  // The target is new or replaced: a visible change.
  forget_folder_names(held_location_folder(at));
  return renamed;
}

host::result<host::posix::owned_fd> open_for_append(const dos_file_location& at,
                                                    const std::string& target) {
  auto opened =
      host::open_confined(confined_drive(), host::join_host_path(at.folder_host_path, target),
                          host::posix::open_write | host::posix::open_append |
                              host::posix::open_create | host::posix::open_regular_only);
  // An open that may create the target is taken as a change even when it fails.
  forget_folder_names(held_location_folder(at));
  return opened;
}

}  // namespace dos
