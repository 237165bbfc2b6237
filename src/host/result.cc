#include "host/result.h"

#include "host/posix.h"

namespace host {

std::string describe(const host_error& error) {
  std::string text = error.call != nullptr ? error.call : "";
  if (!error.path.empty()) {
    if (!text.empty()) text += ' ';
    text += error.path;
  }
  if (!text.empty()) text += ": ";
  return text + posix::describe_error(error.number != 0 ? error.number : EIO);
}

}  // namespace host
