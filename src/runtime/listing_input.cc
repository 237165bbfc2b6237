#include "runtime/listing_input.h"

#include <array>
#include <cstddef>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "dos/dos_path_resolution.h"
#include "dos/file_services.h"
#include "runtime/command_execution.h"
#include "runtime/error_catalogue.h"

namespace runtime {

namespace {

constexpr char carriage_return = '\r';
constexpr char line_feed = '\n';
constexpr char end_of_text = '\x1A';  // Ctrl-Z: the data end here for good
constexpr int lowest_file_number = 1;
constexpr int highest_file_number = 255;

// One file open for sequential input.
struct input_file {
  int fd = -1;
  std::string host_path;  // for the host side of a failed read
  std::array<char, 512> buffer{};
  std::size_t next = 0;  // first byte of buffer not yet delivered
  std::size_t end = 0;   // bytes held in buffer
  bool data_ended = false;
};

// Open files by number. A map keeps each file's buffer in place while others
// open and close.
std::map<int, input_file>& open_files() {
  static std::map<int, input_file> files;
  return files;
}

void check_file_number(int file_number, const std::source_location& where) {
  if (file_number < lowest_file_number || file_number > highest_file_number) {
    raise_error(bad_file_name_or_number, where);
  }
}

input_file& find_open_file(int file_number, const std::source_location& where) {
  check_file_number(file_number, where);
  auto found = open_files().find(file_number);
  if (found == open_files().end()) raise_error(bad_file_name_or_number, where);
  return found->second;
}

// Refills the buffer when it is used up; false at the end of the data.
bool fill_buffer(input_file& file, const std::source_location& where) {
  if (file.data_ended) return false;
  if (file.next < file.end) return true;
  // read_file itself retries a read that a signal broke off.
  auto count = dos::read_file(file.fd, file.buffer);
  if (!count)
    raise_error(read_error_number(count.error()), host::with_path(count.failure(), file.host_path),
                where);
  file.next = 0;
  file.end = *count;
  if (*count == 0) file.data_ended = true;
  return *count != 0;
}

// The next byte of the data without taking it; none at their end. A 1Ah
// byte ends them, and neither it nor anything after it is delivered.
std::optional<char> peek_byte(input_file& file, const std::source_location& where) {
  if (!fill_buffer(file, where)) return std::nullopt;
  char byte = file.buffer[file.next];
  if (byte == end_of_text) {
    file.data_ended = true;
    return std::nullopt;
  }
  return byte;
}

}  // namespace

void open_input(std::string_view dos_name, int file_number, std::source_location where) {
  check_file_number(file_number, where);
  if (open_files().contains(file_number)) raise_error(file_already_open, where);
  std::string host_path = dos::describe_host_path(dos_name);
  auto opened = dos::open_file_for_input(dos_name);
  if (!opened)
    raise_error(open_error_number(opened.error()),
                host::with_path(opened.failure(), std::move(host_path)), where);
  input_file& file = open_files()[file_number];
  file.fd = *opened;
  file.host_path = std::move(host_path);
}

bool end_of_file(int file_number, std::source_location where) {
  return !peek_byte(find_open_file(file_number, where), where).has_value();
}

void read_line(int file_number, std::string& line, std::source_location where) {
  auto& file = find_open_file(file_number, where);
  if (!peek_byte(file, where)) raise_error(input_past_end_of_file, where);
  std::string text;
  try {
    // An LF that belongs to the line keeps a CR right after it in the line.
    bool after_line_feed = false;
    while (auto byte = peek_byte(file, where)) {
      ++file.next;
      if (*byte == '\0') continue;  // dropped, and does not part an LF from its CR
      if (*byte == carriage_return && !after_line_feed) {
        if (peek_byte(file, where) == line_feed) ++file.next;
        break;
      }
      // No string holds more; the line cannot be delivered whole.
      if (text.size() == max_string_length) raise_error(illegal_function_call, where);
      text += *byte;
      after_line_feed = *byte == line_feed;
    }
  } catch (const std::bad_alloc&) {
    raise_error(out_of_string_space, where);
  }
  line = std::move(text);
}

void close_all_files() {
  for (auto& [number, file] : open_files())
    dos::close_file(file.fd);
  open_files().clear();
}

}  // namespace runtime
