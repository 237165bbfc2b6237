#include "dos/folder_name_cache.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "dos/dos_names.h"
#include "dos/folder_read_ahead.h"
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

std::unordered_map<folder_key, folder_names, folder_key_hash>& name_cache() {
  static std::unordered_map<folder_key, folder_names, folder_key_hash> cache;
  return cache;
}

unsigned long long folder_reads = 0;
unsigned long long use_clock = 0;

folder_key key_of(const host::posix::file_status& status) {
  return {status.device, status.inode};
}

// The names that take part in naming: all the folder holds but "." and ".."
// and the files this program writes beside their targets, which the board
// never sees; those go into own_temporaries.
std::vector<std::string> select_named(std::vector<std::string> host_names,
                                      std::vector<std::string>& own_temporaries) {
  std::erase_if(host_names, [&](std::string& name) {
    if (!is_own_temporary_name(name)) return name == "." || name == "..";
    own_temporaries.push_back(std::move(name));
    return true;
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
  // Equal names stay in the order read, as DOSBox keeps them: ties go by
  // position (a plain sort; libstdc++ 12's stable_sort warns under clang 19).
  std::sort(names.by_dos_name.begin(), names.by_dos_name.end(),
            [&](std::uint32_t a, std::uint32_t b) {
              const std::string& name_a = names.entries[a].dos_name;
              const std::string& name_b = names.entries[b].dos_name;
              return name_a != name_b ? name_a < name_b : a < b;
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

// A folder's names as the host gave them, "." and ".." among them.
folder_names name_folder(std::vector<std::string> host_names) {
  std::vector<std::string> own_temporaries;
  folder_names names = build_folder_names(select_named(std::move(host_names), own_temporaries));
  names.own_temporaries = std::move(own_temporaries);
  return names;
}

// Makes room for one more table by dropping the one used longest ago.
void drop_least_recently_used() {
  auto& cache = name_cache();
  auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
    return a.second.last_use < b.second.last_use;
  });
  if (oldest != cache.end()) cache.erase(oldest);
}

}  // namespace

namespace {

// The folder's status: as the caller has it, or asked for.
host::result<host::posix::file_status> find_status(const held_folder& folder) {
  if (folder.status != nullptr) return *folder.status;
  return host::posix::status_of(folder.fd);
}

// get_folder_names's table, which only this file changes.
host::result<folder_names*> load_folder_names(const held_folder& folder) {
  auto status = find_status(folder);
  if (!status) return status.failure();
  auto& cache = name_cache();
  if (auto found = cache.find(key_of(*status)); found != cache.end()) {
    found->second.last_use = ++use_clock;
    return &found->second;
  }
  ++folder_reads;
  std::optional<folder_names> read = take_read_ahead(*status);
  if (!read) {
    auto read_names = folder.readable ? host::posix::read_open_folder_names(folder.fd)
                                      : host::posix::read_folder_names(folder.fd);
    if (!read_names) return read_names.failure();
    read = name_folder(std::move(*read_names));
  }
  if (cache.size() >= cached_folders_kept) drop_least_recently_used();
  folder_names& names = cache.emplace(key_of(*status), std::move(*read)).first->second;
  names.last_use = ++use_clock;
  return &names;
}

}  // namespace

host::result<folder_names> read_names_of_open_folder(int folder_fd, const std::atomic<bool>* stop) {
  auto read_names = host::posix::read_open_folder_names(folder_fd, stop);
  if (!read_names) return read_names.failure();
  return name_folder(std::move(*read_names));
}

host::result<const folder_names*> get_folder_names(const held_folder& folder) {
  auto names = load_folder_names(folder);
  if (!names) return names.failure();
  return *names;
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

host::result<std::vector<std::string>> take_own_temporaries(int folder_fd) {
  auto names = load_folder_names(held_folder{folder_fd});
  if (!names) return names.failure();
  return std::exchange((*names)->own_temporaries, {});
}

void forget_folder_names(const held_folder& folder) {
  if (auto status = find_status(folder)) name_cache().erase(key_of(*status));
}

void forget_all_folder_names() {
  name_cache().clear();
}

unsigned long long count_folder_reads() {
  return folder_reads;
}

std::size_t count_cached_folders() {
  return name_cache().size();
}

}  // namespace dos
