/*
 * Takes an exclusive flock lock on a folder and finds which process holds such a lock. Taking it
 * opens the folder anew and locks that descriptor, so the lock lives as long as the descriptor
 * handed back. Finding the holder goes the other way: it takes the device and inode of an open
 * file and looks for them in the text of /proc/locks. The two share no state, so a holder can be
 * looked up without having tried for the lock.
 */
#include "host/folder_lock.h"

#include <sys/file.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/interrupted.h"
#include "host/number_text.h"

namespace host {
namespace {

// /proc/locks is small; a bound keeps a strange one from costing much.
constexpr std::size_t most_locks_text = 1u << 22;

// A run of spaces counts as one separator, since /proc/locks pads its columns. The words are views
// into line and last no longer than its text.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (true) {
    i = line.find_first_not_of(' ', i);
    if (i == std::string_view::npos) return words;
    const std::size_t end = line.find(' ', i);
    words.push_back(line.substr(i, end - i));
    if (end == std::string_view::npos) return words;
    i = end;
  }
}

// "08:02:1311", the device's major and minor in hexadecimal and the inode.
bool names_file(std::string_view field, const posix::file_status& status) {
  const std::size_t first = field.find(':');
  // With no first colon, first + 1 wraps to 0 and this search finds none either, so one test below
  // covers both.
  const std::size_t second = field.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  unsigned long long inode = 0;
  return read_number(field.substr(0, first), major_number, 16) &&
         read_number(field.substr(first + 1, second - first - 1), minor_number, 16) &&
         read_number(field.substr(second + 1), inode, 10) &&
         major_number == ::major(static_cast<dev_t>(status.device)) &&
         minor_number == ::minor(static_cast<dev_t>(status.device)) && inode == status.inode;
}

}  // namespace

result<posix::owned_fd> lock_folder(int folder_fd) {
  // flock needs a descriptor opened for reading; an O_PATH one will not do.
  auto opened = posix::open_at(folder_fd, ".", posix::open_read | posix::open_folder);
  if (!opened) return opened.failure();
  if (retry_interrupted([&] { return ::flock(opened->get(), LOCK_EX | LOCK_NB); }) != 0)
    return last_host_error("flock");
  // The lock belongs to the open file behind this descriptor; closing it here instead of handing
  // it on would release the lock.
  return std::move(*opened);
}

std::optional<int> find_lock_holder(int fd) {
  const auto status = posix::status_of(fd);
  auto locks = posix::open_at(posix::at_working_directory, "/proc/locks", posix::open_read);
  if (!status || !locks) return std::nullopt;
  const auto text = posix::read_whole_file(locks->get(), most_locks_text);
  if (!text) return std::nullopt;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:02:1311 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::vector<std::string_view> words = split_words(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    int pid = 0;
    // In a waiter's line "->" stands at words[1] and moves FLOCK to words[2], so the line fails
    // here and its pid is not taken for the holder's.
    if (words.size() >= 6 && words[1] == "FLOCK" && read_number(words[4], pid, 10) &&
        names_file(words[5], *status)) {
      return pid;
    }
  }
  return std::nullopt;
}

}  // namespace host
