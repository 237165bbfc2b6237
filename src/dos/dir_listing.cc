#include "dos/dir_listing.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "dos/text.h"
#include "host/posix.h"

namespace dos {
namespace {

// Digits with a "," before every group of three, as DOS 6 writes sizes.
std::string group_digits(unsigned long long value) {
  char digits[32];
  const int count = std::snprintf(digits, sizeof digits, "%llu", value);
  std::string grouped;
  grouped.reserve(static_cast<std::size_t>(count) * 4 / 3 + 1);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// text left-aligned in a field of width; a wider text is kept whole.
void append_left_aligned(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (width > text.size()) out.append(width - text.size(), ' ');
}

// text right-aligned in a field of width; a wider text is kept whole.
void append_right_aligned(std::string& out, std::string_view text, std::size_t width) {
  if (width > text.size()) out.append(width - text.size(), ' ');
  out += text;
}

// Name and extension of a DOS name, split at the last dot as DOSBox shows
// "X.Y.Z" (X.Y and Z); "." and ".." are all name.
std::pair<std::string_view, std::string_view> split_dos_name(std::string_view dos_name) {
  if (dos_name == "." || dos_name == "..") return {dos_name, {}};
  const auto dot = dos_name.rfind('.');
  if (dot == std::string_view::npos) return {dos_name, {}};
  return {dos_name.substr(0, dot), dos_name.substr(dot + 1)};
}

// DOS keeps a file's size in 32 bits: a larger one, and a total past it,
// shows as the most DOS holds (DOSBox's own DIR shows the size modulo 2^32),
// so the size never pushes the date out of its columns.
constexpr unsigned long long largest_dos_size = 4'294'967'295;

unsigned long long dos_size(long long size) {
  return std::min(static_cast<unsigned long long>(std::max(size, 0LL)), largest_dos_size);
}

// DOS keeps a date from 1980 to 2107 in local time, the time in 2-second
// steps: one before or after shows as the first or the last moment DOS holds
// (01-01-80 00:00, 12-31-07 23:59:58, listed as the minute), where DOSBox's
// own DIR wraps the year (1960 as 2088). A time the host cannot convert is
// one of the two by its sign.
host::posix::calendar_time dos_local_time(long long mtime) {
  constexpr host::posix::calendar_time first{1980, 1, 1, 0, 0};
  constexpr host::posix::calendar_time last{2107, 12, 31, 23, 59};
  const std::optional<host::posix::calendar_time> local = host::posix::local_time(mtime);
  if (!local) return mtime < 0 ? first : last;
  if (local->year < first.year) return first;
  if (local->year > last.year) return last;
  return *local;
}

// The last stamp converted to text: the files of a folder mostly share a
// few stamps, and within one listing the text depends on the second alone.
struct time_text_memo {
  long long mtime = 0;
  bool known = false;
  char text[32] = "";
};

// "MM-DD-YY  HH:MMx": the date and the 12-hour time with the two blanks
// between them, in local time, within the dates DOS holds.
void append_date_and_time(std::string& out, long long mtime, time_text_memo& memo) {
  if (!memo.known || mtime != memo.mtime) {
    const host::posix::calendar_time local = dos_local_time(mtime);
    const int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
    std::snprintf(memo.text, sizeof memo.text, "%02d-%02d-%02d  %2d:%02d%c", local.month, local.day,
                  (local.year % 100 + 100) % 100, hour, local.minute, local.hour < 12 ? 'a' : 'p');
    memo.mtime = mtime;
    memo.known = true;
  }
  out += memo.text;
}

// DOSBox's order: folders ("." and ".." among them) before files, each by
// the bytes of the whole name, dot included.
bool precedes_in_listing(const dos_entry& left, const dos_entry& right) {
  if (left.is_directory != right.is_directory) return left.is_directory;
  return left.dos_name < right.dos_name;
}

// An entry line without its line end.
void append_entry_line(std::string& out, const dos_entry& entry, time_text_memo& memo) {
  const auto [name, extension] = split_dos_name(entry.dos_name);
  append_left_aligned(out, name, 8);
  out += ' ';
  append_left_aligned(out, extension, 3);
  out += ' ';
  if (entry.is_directory) {
    out += "<DIR>        ";
  } else {
    append_right_aligned(out, group_digits(dos_size(entry.size)), 13);
  }
  out += ' ';
  append_date_and_time(out, entry.mtime, memo);
}

dos_entry make_dot_entry(std::string_view name, long long folder_mtime) {
  dos_entry entry;
  entry.dos_name = name;
  entry.is_directory = true;
  entry.mtime = folder_mtime;
  return entry;
}

// Columns up to the time's end, and the line end.
constexpr std::size_t entry_line_size = 43 + line_end.size();
constexpr std::size_t summary_size = 2 * (32 + 11 + line_end.size());

}  // namespace

std::string format_listing_header(const listing_volume& volume) {
  std::string header(line_end);
  header += " Volume in drive ";
  header += volume.letter;
  header += volume.label ? " is " + *volume.label : std::string(" has no label");
  header += line_end;
  char serial[48];
  std::snprintf(serial, sizeof serial, " Volume Serial Number is %04X-%04X", volume.serial >> 16,
                volume.serial & 0xFFFFu);
  header += serial;
  header += line_end;
  header += " Directory of ";
  header += volume.letter;
  header += ':';
  header += volume.dos_path;
  header += line_end;
  header += line_end;
  return header;
}

std::string format_entry_line(const dos_entry& entry) {
  std::string line;
  line.reserve(entry_line_size);
  time_text_memo memo;
  append_entry_line(line, entry, memo);
  return line;
}

void sort_as_listed(std::vector<dos_entry>& entries) {
  std::sort(entries.begin(), entries.end(), precedes_in_listing);
}

std::string format_dir_listing(const listing_volume& volume, std::vector<dos_entry> entries,
                               long long folder_mtime, unsigned long long free_bytes) {
  std::string listing = format_listing_header(volume);
  const bool has_dot_entries = volume.dos_path != "\\";
  if (entries.empty() && !has_dot_entries) return listing + std::string(file_not_found_line);
  if (has_dot_entries) {
    entries.push_back(make_dot_entry(".", folder_mtime));
    entries.push_back(make_dot_entry("..", folder_mtime));
  }
  sort_as_listed(entries);
  listing.reserve(listing.size() + entries.size() * entry_line_size + summary_size);
  time_text_memo memo;
  unsigned long long total_bytes = 0;
  for (const dos_entry& entry : entries) {
    append_entry_line(listing, entry, memo);
    listing += line_end;
    if (!entry.is_directory)
      total_bytes = std::min(total_bytes + dos_size(entry.size), largest_dos_size);
  }
  const std::size_t listed = entries.size();
  // The byte counts end in column 32; the blank before each is kept even
  // when a count fills its field.
  append_right_aligned(listing, group_digits(listed), 9);
  listing += " file(s)";
  append_right_aligned(listing, ' ' + group_digits(total_bytes), 15);
  listing += " bytes";
  listing += line_end;
  append_right_aligned(listing, ' ' + group_digits(free_bytes), 32);
  listing += " bytes free";
  listing += line_end;
  return listing;
}

}  // namespace dos
