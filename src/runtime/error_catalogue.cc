#include "runtime/error_catalogue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "dos/text.h"
#include "host/posix.h"
#include "host/shown_text.h"

namespace runtime {

namespace {

struct numbered_text {
  int number;
  std::string_view text;
};

// Every numbered text of the run-time library, including those that no step
// of this program raises: a number without a text here is unprintable.
constexpr std::array catalogue{
    numbered_text{2, "Syntax error"},
    numbered_text{5, "Illegal function call"},
    numbered_text{6, "Overflow"},
    numbered_text{7, "Out of memory"},
    numbered_text{9, "Subscript out of range"},
    numbered_text{10, "Duplicate definition"},
    numbered_text{11, "Division by zero"},
    numbered_text{13, "Type mismatch"},
    numbered_text{14, "Out of string space"},
    numbered_text{16, "String formula too complex"},
    numbered_text{24, "Device timeout"},
    numbered_text{25, "Device fault"},
    numbered_text{27, "Out of paper"},
    numbered_text{40, "Variable required"},
    numbered_text{51, "Internal error"},
    numbered_text{52, "Bad file name or number"},
    numbered_text{53, "File not found"},
    numbered_text{54, "Bad file mode"},
    numbered_text{55, "File already open"},
    numbered_text{57, "Device I/O error"},
    numbered_text{58, "File already exists"},
    numbered_text{59, "Bad record length"},
    numbered_text{61, "Disk full"},
    numbered_text{62, "Input past end of file"},
    numbered_text{63, "Bad record number"},
    numbered_text{64, "Bad file name"},
    numbered_text{67, "Too many files"},
    numbered_text{68, "Device unavailable"},
    numbered_text{69, "Communication-buffer overflow"},
    numbered_text{70, "Permission denied"},
    numbered_text{71, "Disk not ready"},
    numbered_text{72, "Disk-media error"},
    numbered_text{73, "Advanced feature unavailable"},
    numbered_text{74, "Rename across disks"},
    numbered_text{75, "Path/File access error"},
    numbered_text{76, "Path not found"},
};

constexpr std::string_view unprintable_error = "Unprintable error";

struct host_reason {
  int host_error;
  int number;
};

// The host's reasons as DOS would have reported them. A sharing or lock
// violation (the file is busy or locked) is "Permission denied"; other
// denials are "Path/File access error"; faults of the device follow the
// critical-error rules (I/O fault 57, no medium 71, wrong medium 72, no such
// unit 68, write-protected 70). EAGAIN and EWOULDBLOCK may be one value.
constexpr std::array device_reasons{
    host_reason{EAGAIN, 70},    host_reason{EWOULDBLOCK, 70}, host_reason{EBUSY, 70},
    host_reason{ETXTBSY, 70},   host_reason{EROFS, 70},       host_reason{EIO, 57},
    host_reason{ENOMEDIUM, 71}, host_reason{EMEDIUMTYPE, 72}, host_reason{ENODEV, 68},
    host_reason{ENXIO, 68},
};

// Opening: a missing file (or a folder, or too many open files) is "File not
// found"; a missing or unusable path "Path not found"; a denial 75, and so
// is a FIFO, socket or device, which is never opened as a file
// (host::posix::special_file_error).
constexpr std::array open_reasons{
    host_reason{ENOENT, 53}, host_reason{ENOTDIR, 76}, host_reason{ENAMETOOLONG, 76},
    host_reason{EACCES, 75}, host_reason{EPERM, 75},   host_reason{EMFILE, 53},
    host_reason{ENFILE, 53}, host_reason{ENXIO, 75},
};

// Reading: everything without a device reason of its own is a refused
// access, 75.
constexpr int open_default = 53;
constexpr int read_default = 75;

template <std::size_t n>
const host_reason* find_reason(const std::array<host_reason, n>& reasons, int host_error) {
  auto found = std::find_if(reasons.begin(), reasons.end(), [host_error](const host_reason& r) {
    return r.host_error == host_error;
  });
  return found == reasons.end() ? nullptr : &*found;
}

std::string_view base_name(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The source file's name hashed and folded to 16 bits: fixed, so a
// location means the same in every build of the same source.
std::uint16_t hash_name(std::string_view name) {
  const std::uint32_t hash = dos::hash_text(name);
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

void append_hex4(std::string& out, std::uint16_t value) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += digits[(value >> shift) & 0xFu];
}

}  // namespace

// Here rather than beside run_program, so that a service that raises needs
// nothing of the frame but this.
void raise_error(int number, std::source_location where) {
  throw run_failure{number, where};
}

void raise_error(int number, host::host_error host_side, std::source_location where) {
  throw run_failure{number, where, std::move(host_side)};
}

std::string_view error_text(int number) {
  auto found = std::find_if(catalogue.begin(), catalogue.end(),
                            [number](const numbered_text& e) { return e.number == number; });
  return found == catalogue.end() ? unprintable_error : found->text;
}

int open_error_number(int host_error) {
  if (auto reason = find_reason(open_reasons, host_error)) return reason->number;
  if (auto reason = find_reason(device_reasons, host_error)) return reason->number;
  return open_default;
}

int read_error_number(int host_error) {
  if (auto reason = find_reason(device_reasons, host_error)) return reason->number;
  return read_default;
}

failure_location locate_failure(const std::source_location& where) {
  return locate_failure(where.file_name(), where.line(), where.column());
}

failure_location locate_failure(std::string_view file_name, unsigned line, unsigned column) {
  return {hash_name(base_name(file_name)),
          static_cast<std::uint16_t>(((line << 6) | std::min(column, 63u)) & 0xFFFFu)};
}

std::string format_location(failure_location location) {
  std::string text;
  append_hex4(text, location.segment);
  text += ':';
  append_hex4(text, location.offset);
  return text;
}

std::string build_error_line(int number, failure_location location) {
  std::string line(error_text(number));
  line += " in ";
  line += "module ";
  line += module_name;
  line += " at address ";
  line += format_location(location);
  return line;
}

std::string build_error_report(int number, failure_location location) {
  std::string report(dos::line_end);
  report += build_error_line(number, location);
  report += dos::line_end;
  return report;
}

std::string build_host_message(std::string_view text) {
  return "quendar: " + std::string(text) + "\n";
}

std::string format_host_side(const host::host_error& host_side) {
  return host::show_host_text(host::describe(host_side));
}

}  // namespace runtime
