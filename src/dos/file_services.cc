#include "dos/file_services.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "dos/dos_names.h"
#include "dos/dos_path_resolution.h"
#include "dos/folder_writes.h"
#include "dos/leftover_temporaries.h"
#include "dos/read_ahead_hooks.h"
#include "host/identity.h"

namespace dos {
namespace {

// The hidden file being written, for remove_unfinished_replacement, which a
// signal handler runs: its folder's descriptor (-1: none) and its name, kept
// where the handler can read them without allocating.
std::atomic<int> unfinished_folder = -1;
std::array<char, 64> unfinished_name{};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads it");

// Noted before the file is made, so that no moment goes by with a file the
// handler does not know; a name found taken is one of our own leftovers.
void note_unfinished(int folder_fd, const std::string& name) {
  unfinished_folder = -1;
  if (name.size() >= unfinished_name.size()) return;
  std::copy_n(name.c_str(), name.size() + 1, unfinished_name.begin());
  unfinished_folder = folder_fd;
}

// Forgotten only once the name is renamed or removed; a handler that runs
// before then finds nothing to remove, which is harmless.
void forget_unfinished() {
  unfinished_folder = -1;
}

std::string make_temporary_name() {
  static unsigned counter = 0;
  return make_own_temporary_name(host::posix::process_id(), ++counter);
}

// Creates the hidden file beside the target; a name that exists is skipped.
// What a killed run of ours left there goes first.
host::result<host::posix::owned_fd> create_temporary(replacement_file& file) {
  remove_leftover_temporaries(file.target);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    file.temporary_name = make_temporary_name();
    note_unfinished(file.target.folder.get(), file.temporary_name);
    auto created = create_hidden_file(file.target, file.temporary_name);
    if (created) return created;
    forget_unfinished();
    if (created.error() != EEXIST) return created;
  }
  return host::host_error{EEXIST};
}

bool same_owner_and_group(const host::posix::file_status& a, const host::posix::file_status& b) {
  return a.owner_id == b.owner_id && a.group_id == b.group_id;
}

// A new file of root's, where none is replaced, takes the owner and group of
// the folder it is written into: a run of root's on a board of bbs's leaves
// listings the next run as bbs may replace. A refusal (EPERM, as on a file
// system that keeps no owners) leaves the file as it was made: the listing
// is written all the same, as commit_replacement promises.
void give_new_file_to_folder_owner(const replacement_file& file) {
  if (host::effective_user_id() != 0) return;
  auto folder = host::posix::status_of(file.target.folder.get());
  auto written = host::posix::status_of(file.file.get());
  if (!folder || !written || same_owner_and_group(*written, *folder)) return;
  static_cast<void>(host::posix::change_owner(file.file.get(), folder->owner_id, folder->group_id));
}

// Gives the written file what the file it replaces had, where the process
// may; see commit_replacement. Done last, just before the rename: a write by
// a process without the right to keep set-ID bits would clear them again.
// The owner and the mode are changed only where they differ: a run over its
// own board's listings usually finds them its own already.
void keep_target_attributes(const replacement_file& file) {
  if (!file.target.host_name) {
    give_new_file_to_folder_owner(file);
    return;
  }
  // The target as its lookup found it: a link there, or a file made since, keeps nothing.
  const std::optional<host::posix::file_status>& target = file.target.entry_status;
  if (!target || !target->is_regular()) return;
  const int fd = file.file.get();
  auto written = host::posix::status_of(fd);
  if (!written) return;
  if (!same_owner_and_group(*written, *target)) {
    if (!host::posix::change_owner(fd, target->owner_id, target->group_id)) {
      // Not allowed to give the file away: a member of its group may keep that.
      static_cast<void>(host::posix::change_owner(fd, host::posix::unchanged_id, target->group_id));
    }
    written = host::posix::status_of(fd);
    if (!written) return;
  }
  unsigned permissions = target->permissions;
  if (written->owner_id != target->owner_id) permissions &= ~host::posix::set_user_id;
  if (written->group_id != target->group_id) permissions &= ~host::posix::set_group_id;
  if (written->permissions != permissions)
    static_cast<void>(host::posix::change_mode(fd, permissions));
}

}  // namespace

host::result<int> open_file_for_reading(std::string_view dos_name) {
  auto opened = open_dos_file(dos_name, host::posix::open_read);
  if (!opened) return opened.failure();
  return opened->release();
}

host::result<std::size_t> read_file(int fd, std::span<char> buffer) {
  return host::posix::read_some(fd, buffer);
}

namespace {
// The descriptor of the input whose folder is read ahead; -1 for none.
int input_read_ahead = -1;
}  // namespace

host::result<int> open_file_for_input(std::string_view dos_name) {
  auto opened = open_file_for_reading(dos_name);
  if (!opened) return opened;
  // The reads ahead stop with the file: every end of the run closes it.
  input_read_ahead = *opened;
  read_ahead_beside_file(dos_name);
  return opened;
}

void close_file(int fd) {
  if (fd >= 0 && fd == input_read_ahead) {
    stop_reading_ahead();
    input_read_ahead = -1;
  }
  host::posix::close_descriptor(fd);
}

host::result<std::string> name_replacement_target(const dos_file_location& target) {
  if (target.is_folder) return host::host_error{EISDIR};
  // Renamed over, a FIFO or device would simply vanish; appended to, it
  // could wait for a reader for ever.
  if (target.is_special) return host::host_error{host::posix::special_file_error};
  if (target.host_name) return *target.host_name;
  if (is_valid_short_name(target.dos_name)) return target.dos_name;
  return host::host_error{EINVAL};
}

host::result<replacement_file> begin_replacement(std::string_view dos_name, bool append) {
  auto location = locate_dos_file(dos_name);
  if (!location) return location.failure();
  auto name = name_replacement_target(*location);
  if (!name) return name.failure();
  replacement_file file;
  file.append = append;
  file.target = std::move(*location);
  file.target_name = std::move(*name);
  auto opened = append ? open_for_append(file.target, file.target_name) : create_temporary(file);
  if (!opened) return opened.failure();
  file.file = std::move(*opened);
  return file;
}

host::result<void> write_replacement(replacement_file& file, std::string_view bytes) {
  return host::posix::write_all(file.file.get(), bytes);
}

host::result<void> commit_replacement(replacement_file& file) {
  if (!file.append) keep_target_attributes(file);
  auto closed = file.file.close();
  if (file.append) return closed;
  host::result<void> renamed =
      closed ? rename_over(file.target, file.temporary_name, file.target_name) : closed;
  if (!renamed) static_cast<void>(remove_hidden_file(file.target, file.temporary_name));
  forget_unfinished();
  file.temporary_name.clear();
  return renamed;
}

void abandon_replacement(replacement_file& file) {
  file.file.reset();
  if (!file.append && !file.temporary_name.empty()) {
    static_cast<void>(remove_hidden_file(file.target, file.temporary_name));
    forget_unfinished();
  }
  file.temporary_name.clear();
}

void remove_unfinished_replacement() {
  const int folder_fd = unfinished_folder.exchange(-1);
  if (folder_fd >= 0) static_cast<void>(host::posix::remove_in(folder_fd, unfinished_name.data()));
}

}  // namespace dos
