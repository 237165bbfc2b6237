#include "dos/leftover_temporaries.h"

#include <optional>
#include <string>

#include "dos/dos_names.h"
#include "dos/folder_name_cache.h"
#include "host/identity.h"
#include "host/posix.h"
#include "host/spawn.h"

namespace dos {

void remove_leftover_temporaries(const dos_file_location& at) {
  // Most folders hold none: no look at the folder's names again for them.
  if (!at.holds_own_temporaries) return;
  auto found = take_own_temporaries(at.folder.get());
  if (!found) return;
  for (const std::string& name : *found) {
    // This run's own are a live process's too.
    const std::optional<unsigned long long> process = read_own_temporary_process(name);
    if (!process) continue;
    // Only a file of this user's: an area others may write is shared, and
    // another user's file of our name is not ours to judge.
    auto status = host::posix::status_of_entry(at.folder.get(), name);
    if (!status || !status->is_regular() || status->owner_id != host::effective_user_id()) continue;
    if (host::process_exists(static_cast<long long>(*process))) continue;
    static_cast<void>(host::posix::remove_in(at.folder.get(), name.c_str()));
  }
}

}  // namespace dos
