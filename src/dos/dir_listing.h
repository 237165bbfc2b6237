// The DIR listing as DOS 6.2 prints it: header, entry lines, summary. A pure
// formatter over plain data, so the layout can be checked line by line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path_resolution.h"

namespace dos {

// What the header lines name.
struct listing_volume {
  char letter = 'C';
  std::string dos_path = "\\";       // "\" or "\BBS\MAIL"
  std::optional<std::string> label;  // none: "has no label"
  unsigned int serial = 0;
};

// The line DIR gives in place of entries and summary when nothing matches.
inline constexpr std::string_view file_not_found_line = "File not found\r\n";

// The five header lines: an empty line, the volume label and serial lines,
// " Directory of C:\BBS", an empty line. CR LF line ends.
std::string format_listing_header(const listing_volume& volume);

// One entry line: name in columns 1-8, extension 10-12 (split at the last
// dot; a name part longer than eight, as in ABCDEFGH.Y.Z, pushes the rest
// right), "<DIR>" in 14-18 or
// the size ending in column 26 (with "," every three digits; at most
// 4,294,967,295, which a larger size shows as), date MM-DD-YY in 28-35 and
// 12-hour time ending in column 43, from mtime in the host's local time held
// to what DOS holds (a time before 1980 shows as 01-01-80 12:00a, one after
// 2107 as 12-31-07 11:59p). No line end.
std::string format_entry_line(const dos_entry& entry);

// Puts entries in the order a listing shows them (DOSBox's, below).
void sort_as_listed(std::vector<dos_entry>& entries);

// The whole listing of one folder: header, the entries with "." and ".."
// (with folder_mtime) unless the folder is the root, in DOSBox's order
// (folders, the two dot entries among them, before files, each by the bytes
// of the whole DOS name, dot included: "!D" comes before "."), and the two
// summary lines (entries listed, their bytes as listed summed up to at most
// 4,294,967,295, the free bytes). A root with no
// entries gives "File not found" after the header.
std::string format_dir_listing(const listing_volume& volume, std::vector<dos_entry> entries,
                               long long folder_mtime, unsigned long long free_bytes);

}  // namespace dos
