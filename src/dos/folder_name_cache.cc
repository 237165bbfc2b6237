#include "dos/folder_name_cache.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "dos/dos_names.h"
#include "dos/test_hooks.h"
#include "host/posix.h"

namespace dos {
namespace {

struct folder_key {
  unsigned long long device;
  unsigned long long inode;
  bool operator==(const folder_key&) const = default;
};
struct folder_key_hash {
  std::size_t operator()(const folder_key& key) const {
    return std::hash<unsigned long long>()(key.inode * 31u + key.device);
  }
};

// Folders whose names are kept: enough for the root, \BBS and the folders a
// command works in, so that memory does not grow with the folders visited.
constexpr std::size_t cached_folders_kept = 32;

// Wider than any file system's timestamp tick.
constexpr long long timestamp_tick_ms = 20;
constexpr long long timestamp_tick_ns = timestamp_tick_ms * 1'000'000;

std::unordered_map<folder_key, folder_names, folder_key_hash>& name_cache() {
  static std::unordered_map<folder_key, folder_names, folder_key_hash> cache;
  return cache;
}

unsigned long long folder_reads = 0;
unsigned long long use_clock = 0;
long long file_system_clock_lead_ns = 0;  // set by tests only

// The process clock, as the cache compares stamps with it.
long long process_clock_ns() {
  return host::posix::realtime_ns() - file_system_clock_lead_ns;
}

// For each device we changed a folder on, how far its clock was at least
// ahead of ours then (negative when behind): the ctime our change gave the
// folder, less our clock just after.
std::unordered_map<unsigned long long, long long>& file_system_clock_leads() {
  static std::unordered_map<unsigned long long, long long> leads;
  return leads;
}

// The file system's clock on device, as far as we know it to be at least
// when the process clock reads now_ns: taken to be ours until we changed a
// folder there.
long long file_system_clock_ns(unsigned long long device, long long now_ns) {
  const auto& leads = file_system_clock_leads();
  const auto found = leads.find(device);
  return found == leads.end() ? now_ns : now_ns + found->second;
}

folder_key key_of(const host::posix::file_status& status) {
  return {status.device, status.inode};
}

bool has_stamps_of(const folder_names& names, const host::posix::file_status& status) {
  return names.mtime_ns == status.mtime_ns && names.ctime_ns == status.ctime_ns;
}

// Whether the table may serve one more lookup of a folder with this status.
bool take_if_current(folder_names& names, const host::posix::file_status& status) {
  if (!has_stamps_of(names, status)) return false;
  if (names.trusted) return true;
  if (names.spare_uses <= 0) return false;
  --names.spare_uses;
  return true;
}

// The names that take part in naming: all the folder holds but "." and ".."
// and the files this process is writing, which the board never sees.
std::vector<std::string> select_named(std::vector<std::string> host_names) {
  std::erase_if(host_names, [](const std::string& name) {
    return name == "." || name == ".." || is_own_temporary_name(name);
  });
  return host_names;
}

// The index of the entry DOSBox finds under dos_name (normalized), when it
// is a listed one; see find_as_dosbox_does.
std::optional<std::uint32_t> find_listed_index(const folder_names& names, std::string_view dos_name,
                                               std::string_view also_present = {}) {
  const auto found = find_as_dosbox_does(
      names.by_dos_name.size(),
      [&](std::size_t i) -> std::string_view {
        return names.entries[names.by_dos_name[i]].dos_name;
      },
      dos_name, also_present);
  if (!found || !names.entries[names.by_dos_name[*found]].listed) return std::nullopt;
  return names.by_dos_name[*found];
}

// host_names as select_named gives them, in the order read.
folder_names build_folder_names(std::vector<std::string> host_names) {
  std::vector<std::string> dos_names = make_dos_names(host_names);
  folder_names names;
  names.entries.reserve(host_names.size());
  for (std::size_t i = 0; i < host_names.size(); ++i) {
    name_entry entry{std::move(host_names[i]), std::move(dos_names[i])};
    entry.listed = !is_unlisted_entry(entry.host_name, entry.dos_name);
    names.entries.push_back(std::move(entry));
  }
  names.by_dos_name.resize(names.entries.size());
  std::iota(names.by_dos_name.begin(), names.by_dos_name.end(), std::uint32_t{0});
  // Stable: DOSBox keeps equal names in the order it read them.
  std::stable_sort(names.by_dos_name.begin(), names.by_dos_name.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return names.entries[a].dos_name < names.entries[b].dos_name;
                   });
  // Only a name that others share, or that a lookup cannot take as it is
  // ("Q."), needs DOSBox's search; any other finds its own entry.
  const auto& order = names.by_dos_name;
  for (std::size_t i = 0; i < order.size(); ++i) {
    name_entry& entry = names.entries[order[i]];
    const auto same_name = [&](std::size_t j) {
      return names.entries[order[j]].dos_name == entry.dos_name;
    };
    entry.needs_lookup = entry.dos_name.ends_with('.') || (i > 0 && same_name(i - 1)) ||
                         (i + 1 < order.size() && same_name(i + 1));
  }
  for (std::uint32_t i = 0; i < names.entries.size(); ++i) {
    name_entry& entry = names.entries[i];
    if (!entry.listed) continue;
    if (!entry.needs_lookup) {
      entry.shown_as = i;
      continue;
    }
    entry.shown_as = find_listed_index(names, normalize_dos_name(entry.dos_name))
                         .value_or(name_entry::not_shown);
  }
  return names;
}

// Whether a table was made from exactly these names in this order; its DOS
// names then are what a new table would give them.
bool holds_host_names(const folder_names& names, const std::vector<std::string>& host_names) {
  return std::equal(host_names.begin(), host_names.end(), names.entries.begin(),
                    names.entries.end(), [](const std::string& host_name, const name_entry& entry) {
                      return host_name == entry.host_name;
                    });
}

// A table that must not serve a lookup before the folder is read again; it
// is kept so that a read that finds the same names can take it back whole.
void make_stale(folder_names& names) {
  names.mtime_ns = LLONG_MIN;
  names.ctime_ns = LLONG_MIN;
  names.trusted = false;
  names.spare_uses = 0;
}

// Makes room for one more table by dropping the one used longest ago.
void drop_least_recently_used() {
  auto& cache = name_cache();
  auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
    return a.second.last_use < b.second.last_use;
  });
  if (oldest != cache.end()) cache.erase(oldest);
}

folder_names* find_cached(const host::posix::file_status& status) {
  auto& cache = name_cache();
  auto found = cache.find(key_of(status));
  return found == cache.end() ? nullptr : &found->second;
}

}  // namespace

bool is_read_past_stamp_tick(long long ctime_ns, std::optional<long long> stamps_seen_ms,
                             long long file_system_ns, long long status_taken_ms) {
  return ctime_ns < file_system_ns - timestamp_tick_ns ||
         (stamps_seen_ms && status_taken_ms - *stamps_seen_ms > timestamp_tick_ms);
}

host::result<const folder_names*> get_folder_names(int folder_fd) {
  // Both clocks before the status, so that it was taken at those moments or later.
  const long long status_taken_ms = host::posix::monotonic_ms();
  const long long status_taken_ns = process_clock_ns();
  auto status = host::posix::status_of(folder_fd);
  if (!status) return host::host_error{status.error()};
  folder_names* names = find_cached(*status);
  if (names != nullptr && take_if_current(*names, *status)) {
    names->last_use = ++use_clock;
    return names;
  }
  std::optional<long long> seen_ms;
  if (names != nullptr && has_stamps_of(*names, *status)) seen_ms = names->stamps_seen_ms;
  ++folder_reads;
  auto read_names = host::posix::read_folder_names(folder_fd);
  if (!read_names) return host::host_error{read_names.error()};
  auto host_names = select_named(std::move(*read_names));
  if (names != nullptr) {
    // A folder whose stamps moved but whose names did not (only hidden
    // names, or a file replaced under the same name) keeps its table.
    if (!holds_host_names(*names, host_names)) *names = build_folder_names(std::move(host_names));
  } else {
    auto& cache = name_cache();
    if (cache.size() >= cached_folders_kept) drop_least_recently_used();
    names =
        &cache.emplace(key_of(*status), build_folder_names(std::move(host_names))).first->second;
  }
  names->mtime_ns = status->mtime_ns;
  names->ctime_ns = status->ctime_ns;
  // Taken after the read: the stamps were written before it.
  names->stamps_seen_ms = seen_ms ? *seen_ms : host::posix::monotonic_ms();
  names->trusted = is_read_past_stamp_tick(status->ctime_ns, seen_ms,
                                           file_system_clock_ns(status->device, status_taken_ns),
                                           status_taken_ms);
  names->spare_uses = 0;
  names->last_use = ++use_clock;
  return names;
}

const name_entry* find_by_dos_name(const folder_names& names, std::string_view dos_name) {
  const auto found = find_listed_index(names, normalize_dos_name(dos_name));
  return found ? &names.entries[*found] : nullptr;
}

const name_entry* find_shown_entry(const folder_names& names, const name_entry& entry,
                                   std::string_view also_present) {
  if (also_present.empty() || !entry.needs_lookup) {
    return entry.shown_as == name_entry::not_shown ? nullptr : &names.entries[entry.shown_as];
  }
  if (!entry.listed) return nullptr;
  const auto found = find_listed_index(names, normalize_dos_name(entry.dos_name), also_present);
  return found ? &names.entries[*found] : nullptr;
}

const name_entry* find_by_host_name(const folder_names& names, std::string_view host_name) {
  auto found = std::find_if(
      names.entries.begin(), names.entries.end(),
      [&](const name_entry& entry) { return entry.listed && entry.host_name == host_name; });
  return found == names.entries.end() ? nullptr : &*found;
}

void forget_folder_names(int folder_fd) {
  auto status = host::posix::status_of(folder_fd);
  if (!status) return;
  if (folder_names* names = find_cached(*status)) make_stale(*names);
}

void forget_all_folder_names() {
  name_cache().clear();
  file_system_clock_leads().clear();
}

std::optional<folder_stamps> read_folder_stamps(int folder_fd) {
  auto status = host::posix::status_of(folder_fd);
  if (!status) return std::nullopt;
  return folder_stamps{status->device, status->inode, status->mtime_ns, status->ctime_ns};
}

void keep_names_after_hidden_change(int folder_fd, const std::optional<folder_stamps>& before) {
  auto status = host::posix::status_of(folder_fd);
  if (!status) return;
  // Our change has just set ctime from the file system's clock, which has
  // run on since.
  file_system_clock_leads()[status->device] = status->ctime_ns - process_clock_ns();
  folder_names* names = find_cached(*status);
  if (names == nullptr) return;
  // Only a table that was current just before the change may follow it:
  // anything else another writer may have changed meanwhile.
  const bool was_current =
      before && before->device == status->device && before->inode == status->inode &&
      (names->trusted || names->spare_uses > 0) && names->mtime_ns == before->mtime_ns &&
      names->ctime_ns == before->ctime_ns;
  if (!was_current) {
    make_stale(*names);
    return;
  }
  // The new stamps are as fresh as a read made now, which is trusted for
  // its one use only: a change by another writer in the same tick would not
  // show in them.
  names->mtime_ns = status->mtime_ns;
  names->ctime_ns = status->ctime_ns;
  names->stamps_seen_ms = host::posix::monotonic_ms();
  names->trusted = false;
  names->spare_uses = 1;
}

unsigned long long count_folder_reads() {
  return folder_reads;
}

std::size_t count_cached_folders() {
  return name_cache().size();
}

void set_file_system_clock_lead(long long lead_ns) {
  file_system_clock_lead_ns = lead_ns;
}

}  // namespace dos
