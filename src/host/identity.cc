#include "host/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/shown_text.h"

namespace host {

unsigned effective_user_id() {
  return static_cast<unsigned>(::geteuid());
}

std::optional<std::string> find_user_name(unsigned user_id) {
  std::vector<char> buffer(1024);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    // It answers with the error itself, not -1 and errno.
    const int error =
        ::getpwuid_r(static_cast<uid_t>(user_id), &entry, buffer.data(), buffer.size(), &found);
    if (error == EINTR) continue;
    // A database entry larger than the buffer: try again with more room.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    return std::string(found->pw_name);
  }
}

std::string describe_user(unsigned user_id) {
  const std::string id = "uid " + std::to_string(user_id);
  const auto name = find_user_name(user_id);
  return name ? show_host_text(*name) + " (" + id + ")" : id;
}

}  // namespace host
