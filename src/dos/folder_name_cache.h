// The drive's memory of folder names: for each folder looked at, its visible
// host names with their DOS names, read once and kept for the run. Nothing
// here looks at a folder again: the drive forgets a folder where it writes a
// name there itself, and every folder after an external program, the only
// other writer a run waits for. Private to the drive (drive.cc).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/confined_open.h"
#include "host/posix.h"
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
  // names by the read-ahead (folder_read_ahead.h); empty when the names were
  // read here. The folder's first listing takes them (a later one reads the
  // host), which leaves the names as they are: hence mutable.
  mutable std::vector<std::optional<entry_status>> statuses;
};

// The names of a folder opened to read (host::posix::read_open_folder_names),
// its own temporaries apart, with their DOS names; no status read. Touches
// nothing shared, so any thread may call it. ECANCELED once *stop is true.
host::result<folder_names> read_names_of_open_folder(int folder_fd,
                                                     const std::atomic<bool>* stop = nullptr);

// A folder the drive holds open: its descriptor; its status, when the
// caller has it (taken since the descriptor was opened), so that it is not
// asked for again; and whether the descriptor reads (it is not O_PATH), so
// that reading its names needs no second open.
struct held_folder {
  int fd = -1;
  const host::posix::file_status* status = nullptr;
  bool readable = false;
};

// The names of the open folder folder_fd (known by its device and inode):
// read from the host the first time (or taken from the read-ahead, when it
// read this very folder as it is now), and again only after the folder was
// forgotten; in between, the names that read gave, whatever changed on the
// host since. The names of 32 folders are kept, the least recently used
// dropped first, whatever the number of folders visited. The table stays
// valid until the next call of this header's functions.
host::result<const folder_names*> get_folder_names(const held_folder& folder);
inline host::result<const folder_names*> get_folder_names(int folder_fd) {
  return get_folder_names(held_folder{folder_fd});
}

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

// The names of our own temporaries that the latest read of folder_fd found
// (reading it when it is not kept), taken once: later calls give none until
// the folder is read again.
host::result<std::vector<std::string>> take_own_temporaries(int folder_fd);

// The next lookup of folder_fd reads the folder again (a name in it changed).
void forget_folder_names(const held_folder& folder);
inline void forget_folder_names(int folder_fd) {
  forget_folder_names(held_folder{folder_fd});
}

// The next lookup of every folder reads it again (a new drive, or a program
// that may have changed any folder).
void forget_all_folder_names();

}  // namespace dos
