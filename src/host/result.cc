/*
 * Builds the message text of a host failure, adding separators only between the parts that are
 * present.
 */
#include "host/result.h"

#include <cstring>

namespace host {
namespace posix {

std::string describe_error(int number) {
  if (number == special_file_error) return "not a regular file";
  if (number == outside_root_error) return "a link on the way leads out of the drive";
  return std::strerror(number);
}

}  // namespace posix

std::string describe(const host_error& error) {
  // A null call becomes "" first, since std::string must not be built from a null pointer.
  std::string text = error.call != nullptr ? error.call : "";
  if (!error.path.empty()) {
    if (!text.empty()) text += ' ';
    text += error.path;
  }
  if (!text.empty()) text += ": ";
  return text + posix::describe_error(error.number != 0 ? error.number : EIO);
}

}  // namespace host
