// File services on the drive: open for reading, read, close, and replacing a
// file by writing beside it and renaming over it. Each failure comes back as
// the host's errno value; the run-time layer turns it into an error number.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace dos {

// Result of a service that yields a descriptor or a count: error is 0 on
// success, else an errno value.
struct file_result {
  int fd = -1;
  int error = 0;
};
struct read_result {
  std::size_t count = 0;
  int error = 0;
};

// Opens a file for reading only. dos_name is resolved in the current
// directory ("DIR." is the file DIR) through the drive's names, confined to
// the drive.
file_result open_file_for_reading(std::string_view dos_name);

// Reads up to buffer.size() bytes; count 0 with error 0 is the end.
read_result read_file(int fd, std::span<char> buffer);

// Closes a descriptor that one of these services opened.
void close_file(int fd);

// A file being written beside its target ("DIR" in the current directory), to
// be renamed over it by commit_replacement. Appending opens the target itself.
struct replacement_file {
  int fd = -1;
  int folder_fd = -1;
  std::string temporary_name;  // hidden host name beside the target
  std::string target_name;     // host name of the target
  bool append = false;
};

// Creates the file beside the target. error is an errno value on failure.
replacement_file begin_replacement(std::string_view dos_name, bool append, int& error);

// Writes all bytes; returns 0 or an errno value.
int write_replacement(replacement_file& file, std::string_view bytes);

// Renames the written file over its target (or closes an appended one).
// Returns 0 or an errno value; on failure the target is left as it was.
int commit_replacement(replacement_file& file);

// Throws the written file away; the target is left as it was.
void abandon_replacement(replacement_file& file);

}  // namespace dos
