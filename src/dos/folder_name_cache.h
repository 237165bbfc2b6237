// The drive's memory of folder names: for each folder recently looked at,
// its visible host names with their DOS names, kept until the folder
// changes. Private to the drive (drive.cc), which alone keeps it current;
// nothing else includes this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace dos {

// One named entry of a folder. A listing shows it on a line of its own
// under dos_name, with the data of the entry its name leads to (shown_as),
// as DOSBox does: of two entries with one name, both lines show the one
// DOSBox finds.
struct name_entry {
  static constexpr std::uint32_t not_shown = UINT32_MAX;

  std::string host_name;
  std::string dos_name;
  // False for an entry no listing shows and no lookup finds (see
  // is_unlisted_entry); it still counts for the others' names and lookups.
  bool listed = true;
  // The entry a lookup of dos_name finds, or not_shown when it finds none
  // ("Q." is looked up as Q) or an unlisted one.
  std::uint32_t shown_as = not_shown;
  // False when dos_name is the folder's only one of its kind and can be
  // looked up as it is, so that every lookup of it finds this entry.
  bool needs_lookup = false;
};

// One folder's names. The stamps say which state of the folder they belong
// to; only the cache reads them.
struct folder_names {
  std::vector<name_entry> entries;  // every named entry, in the order the host gave them
  // Indexes into entries in DOS-name order, equal names in the host's order:
  // a few bytes an entry, where a hash map took tens (\BBS holds one entry
  // per area).
  std::vector<std::uint32_t> by_dos_name;

  long long mtime_ns = 0;
  long long ctime_ns = 0;
  // When this process first saw the folder with these stamps (monotonic
  // clock, ms): the file system's clock was at or past ctime_ns by then.
  long long stamps_seen_ms = 0;
  // Whether every change to the folder since the scan shows in its stamps
  // (see get_folder_names); an untrusted table is used once and read again
  // next time.
  bool trusted = false;
  // Lookups an untrusted table may still serve while its stamps hold: one
  // after the drive's own hidden change, as a fresh read would serve.
  int spare_uses = 0;
  unsigned long long last_use = 0;  // for dropping the least recently used
};

// The names of the open folder folder_fd, read again only when it changed.
// The table stays valid until the next call of this header's functions.
//
// A table is kept while the folder's identity and stamps (mtime, ctime in
// nanoseconds) are those it was read under. A change to the folder sets both
// stamps to the file system's clock, so it shows, unless that clock is still
// in the tick of the stamps seen: a change made in the same tick as the scan
// may leave them as they were. So a table is trusted only when it was read
// once the file system's clock had passed the tick of the folder's ctime
// (mtime can be set to any date, ctime only by that clock), known when:
// - ctime is more than a tick older than the file system's clock as we last
//   saw it: the ctime our latest hidden change on that device gave its
//   folder, carried on by the process clock; before any such change, the
//   process clock itself, as on a local file system, whose clock is ours (a
//   clock running behind ours passes for ours until then); or
// - more than a tick has passed on the monotonic clock since this process
//   first saw these stamps (the file system's clock was at or past ctime
//   then, however far ahead of ours it runs, as a server's may).
// Any other read gives an untrusted table. Stamps dated in the future thus
// cost at most the reads of one tick before the table is kept, whatever the
// clocks say.
host::result<const folder_names*> get_folder_names(int folder_fd);

// Whether a read of a folder whose ctime is ctime_ns, made after its status
// was taken, holds every change its stamps will not show (the rule above).
// The status was taken once the file system's clock read at least
// file_system_ns and the monotonic clock status_taken_ms (ms);
// stamps_seen_ms is when this process first saw the same stamps, if it saw
// them before.
bool is_read_past_stamp_tick(long long ctime_ns, std::optional<long long> stamps_seen_ms,
                             long long file_system_ns, long long status_taken_ms);

// The entry whose DOS name (or alias) is dos_name, in any case, trailing
// blanks and dot ignored; nullptr when there is none or it is unlisted. Of
// two entries that DOSBox gives the same name, the one DOSBox finds (see
// find_as_dosbox_does).
const name_entry* find_by_dos_name(const folder_names& names, std::string_view dos_name);

// The entry whose data a listing shows on entry's line (see
// name_entry::shown_as), when the folder also holds a file named
// also_present, a normalized DOS name the folder does not hold yet ("" for
// none); nullptr when the line is left out.
const name_entry* find_shown_entry(const folder_names& names, const name_entry& entry,
                                   std::string_view also_present = {});

// The listed entry with exactly this host name; nullptr when there is none.
const name_entry* find_by_host_name(const folder_names& names, std::string_view host_name);

// The next lookup of folder_fd reads the folder again (a visible name in it
// changed).
void forget_folder_names(int folder_fd);

// Forgets every folder (a new drive).
void forget_all_folder_names();

// A folder's identity and change stamps, read just before the drive changes
// only a hidden name in it.
struct folder_stamps {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long mtime_ns = 0;
  long long ctime_ns = 0;
};
std::optional<folder_stamps> read_folder_stamps(int folder_fd);

// Call after the drive created or removed only a hidden name in folder_fd
// (hidden names are in no table), with the stamps read just before. When the
// cached names were current then, they serve one more lookup under the
// folder's new stamps, as a fresh read would; otherwise the next lookup reads
// the folder again.
void keep_names_after_hidden_change(int folder_fd, const std::optional<folder_stamps>& before);

}  // namespace dos
