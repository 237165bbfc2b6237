// Folders read ahead of the one the run works in: while it lists one area,
// a few threads read the next areas of the same folder (their names, DOS
// names and each entry's status) into tables the drive takes instead of
// reading the host itself, when the folder is still what was read. Only
// reads run here; every write, message and failure stays the run's own, in
// its order. A window of areas ahead is held, so memory does not grow with
// the areas. Private to the drive (read_ahead_hooks.cc, folder_name_cache.cc).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/folder_names.h"
#include "host/posix.h"
#include "host/result.h"

namespace dos {

// One folder the run may enter next, in the order the run takes them: the
// order of its folder's listing (sort_as_listed: by the DOS name's bytes).
struct upcoming_folder {
  std::string host_name;
  std::string dos_name;
};

// What a reader gives for one folder: the wall clock (host::posix::realtime_ns)
// before it looked, how finely its file system stamps changes
// (host::posix::stamp_resolution_ns), the folder's status just before its
// names were read, and the names with each entry's status
// (folder_names::statuses). A folder changed (its change time) within
// stamp_resolution_ns before the read, or after it, may change again with no
// change to its stamps, so its table is not used, as git treats a file
// changed in the second its index was written; a change time a minute or
// more past the read's clock is the file system's clock running ahead of
// ours, which tells nothing of the kind.
struct read_folder {
  long long began_ns = 0;
  long long stamp_resolution_ns = 0;
  host::posix::file_status folder;
  folder_names names;
};

// Reads one folder; runs on a thread of the pool, so it may touch nothing the
// run changes meanwhile. It gives up with ECANCELED once *stop is true.
using folder_reader = std::function<host::result<read_folder>(const upcoming_folder& folder,
                                                              const std::atomic<bool>& stop)>;

// Starts `threads` threads (none for fewer than 1) reading the folders of
// `order`, which must be sorted by dos_name as compare_dos_bytes orders
// them, at most `window` of them past the one the run is in; a read-ahead
// already running is stopped first. The threads block every signal, so the
// run's handlers keep the signals. Fewer start where the host starts no
// more (none at all: no read-ahead runs), and the run reads what they
// would have read.
void start_read_ahead(std::vector<upcoming_folder> order, unsigned threads, std::size_t window,
                      folder_reader reader);

// Stops every thread (a read under way gives up between two host calls)
// and drops every table; returns once no thread is left. Nothing happens
// when none runs.
void stop_read_ahead();

// Whether a read-ahead runs.
bool is_reading_ahead();

// The run has entered the folder of `order` whose DOS name is dos_name (or
// none of them: std::nullopt): the tables behind it go, and the threads read
// on from there.
void note_folder_entered(std::optional<std::string_view> dos_name);

// The table read ahead for the folder entered last, when its status now
// (folder: identity, size, modification and change times) is the one it had
// when it was read, it had not changed within its stamps' resolution before
// the read, and the run was not stopped (count_continues) since. The table
// is handed over once, or dropped when it is not good; a look at another
// folder takes nothing. A read under way for that folder is waited for; one
// not begun is left to the caller, and no thread begins it.
std::optional<folder_names> take_read_ahead(const host::posix::file_status& folder);

}  // namespace dos
