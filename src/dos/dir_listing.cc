#include "dos/dir_listing.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace dos {
namespace {

constexpr std::string_view line_end = "\r\n";

// Digits with a "," before every group of three, as DOS 6 writes sizes.
std::string group_digits(unsigned long long value) {
  std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// text right-aligned in a field of width; a wider text is kept whole.
std::string align_right(std::string_view text, std::size_t width) {
  std::string field(width > text.size() ? width - text.size() : 0, ' ');
  field += text;
  return field;
}

std::string align_left(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

// Name and extension of a DOS name; "." and ".." are all name.
std::pair<std::string_view, std::string_view> split_dos_name(std::string_view dos_name) {
  if (dos_name == "." || dos_name == "..") return {dos_name, {}};
  const auto dot = dos_name.find('.');
  if (dot == std::string_view::npos) return {dos_name, {}};
  return {dos_name.substr(0, dot), dos_name.substr(dot + 1)};
}

// "MM-DD-YY  HH:MMx": the date and the 12-hour time with the two blanks
// between them, in local time. A time the host cannot convert shows as the
// first moment DOS knows.
std::string format_date_and_time(long long mtime) {
  const time_t seconds = static_cast<time_t>(mtime);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) {
    local = {};
    local.tm_mday = 1;
    local.tm_year = 80;
  }
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", local.tm_mon + 1, local.tm_mday,
                (local.tm_year % 100 + 100) % 100, hour, local.tm_min,
                local.tm_hour < 12 ? 'a' : 'p');
  return text;
}

bool precedes_by_dos_name(const dos_entry& left, const dos_entry& right) {
  return split_dos_name(left.dos_name) < split_dos_name(right.dos_name);
}

dos_entry make_dot_entry(std::string_view name, long long folder_mtime) {
  dos_entry entry;
  entry.host_name = name;
  entry.dos_name = name;
  entry.is_directory = true;
  entry.mtime = folder_mtime;
  return entry;
}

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
  const auto [name, extension] = split_dos_name(entry.dos_name);
  std::string line = align_left(name, 8) + ' ' + align_left(extension, 3) + ' ';
  if (entry.is_directory) {
    line += "<DIR>        ";
  } else {
    line +=
        align_right(group_digits(static_cast<unsigned long long>(std::max(entry.size, 0LL))), 13);
  }
  line += ' ';
  line += format_date_and_time(entry.mtime);
  return line;
}

std::string format_dir_listing(const listing_volume& volume, std::vector<dos_entry> entries,
                               long long folder_mtime, unsigned long long free_bytes) {
  std::string listing = format_listing_header(volume);
  std::sort(entries.begin(), entries.end(), precedes_by_dos_name);
  if (volume.dos_path != "\\") {
    entries.insert(entries.begin(),
                   {make_dot_entry(".", folder_mtime), make_dot_entry("..", folder_mtime)});
  }
  if (entries.empty()) return listing + std::string(file_not_found_line);

  unsigned long long total_bytes = 0;
  for (const dos_entry& entry : entries) {
    listing += format_entry_line(entry);
    listing += line_end;
    if (!entry.is_directory)
      total_bytes += static_cast<unsigned long long>(std::max(entry.size, 0LL));
  }
  // The byte counts end in column 32; the blank before each is kept even
  // when a count fills its field.
  listing += align_right(group_digits(entries.size()), 9) + " file(s)" +
             align_right(' ' + group_digits(total_bytes), 15) + " bytes";
  listing += line_end;
  listing += align_right(' ' + group_digits(free_bytes), 32) + " bytes free";
  listing += line_end;
  return listing;
}

}  // namespace dos
