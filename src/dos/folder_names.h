// A folder's names as the drive keeps them: each host name with its DOS
// name and which entry a listing shows for it. Plain data, shared by the name
// cache that keeps the tables and the read-ahead that fills them in advance,
// so that neither needs the other's header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/confined_open.h"
#include "host/posix.h"

namespace dos {

// One named entry of a folder. A listing shows it on a line of its own
// under dos_name, with the data of the entry its name leads to (shown_as),
// as DOSBox does: of two entries with one name, both lines show the one
// DOSBox finds.
struct name_entry {
  static constexpr std::uint32_t not_shown = UINT32_MAX;

  std::string host_name;
  std::string dos_name;
  // The entry a lookup of dos_name finds, or not_shown when it finds none
  // ("Q." is looked up as Q) or an unlisted one.
  std::uint32_t shown_as = not_shown;
  // False for an entry no listing shows and no lookup finds (see
  // is_unlisted_entry); it still counts for the others' names and lookups.
  // (Beside shown_as, so that an entry of \BBS's thousands takes 72 bytes.)
  bool listed = true;
  // False when dos_name is the folder's only one of its kind and can be
  // looked up as it is, so that every lookup of it finds this entry.
  bool needs_lookup = false;
};

// What an entry is as the drive shows it: its own status, or its target's
// when it is a link the drive follows. A link it does not follow (refused,
// dangling, or out of reach for the host's reason `error`) keeps its own
// status, is left out of listings and leads nowhere.
struct entry_status {
  host::posix::file_status status;
  bool unfollowed = false;
  std::optional<host::link_refusal> refusal;
  int error = 0;
  bool is_link = false;  // the entry itself is a link, followed or not

  bool is_folder() const { return !unfollowed && status.is_folder(); }
};

// One folder's names.
struct folder_names {
  std::vector<name_entry> entries;  // every named entry, in the order the host gave them
  // Indexes into entries in DOS-name order, equal names in the host's order:
  // a few bytes an entry, where a hash map took tens (\BBS holds one entry
  // per area).
  std::vector<std::uint32_t> by_dos_name;
  unsigned long long last_use = 0;  // for dropping the least recently used
  // Hidden names of our own temporaries (is_own_temporary_name), which take
  // no part in naming, until take_own_temporaries takes them.
  std::vector<std::string> own_temporaries;
  // Each entry's status (std::nullopt: gone, or unlisted), read with the
  // names by the read-ahead (folder_read_ahead.h); empty when the name cache
  // read them itself. The folder's first listing takes them (a later one reads the
  // host), which leaves the names as they are: hence mutable.
  mutable std::vector<std::optional<entry_status>> statuses;
};

}  // namespace dos
