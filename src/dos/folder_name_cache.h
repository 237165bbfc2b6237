// The drive's memory of folder names: for each folder looked at, its visible
// host names with their DOS names, read once and kept for the run. Nothing
// here looks at a folder again: the drive forgets a folder where it writes a
// name there itself, and every folder after an external program, the only
// other writer a run waits for. Private to the drive's files and the
// board's rule (board_folder.cc), which reads a folder's names uncached.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "dos/folder_names.h"
#include "host/posix.h"
#include "host/result.h"

namespace dos {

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
