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

namespace {

// One pass over the user database from its start; EINTR when a signal broke
// it off, so that the caller starts it again.
result<std::vector<user_home>> read_user_homes_once() {
  std::vector<user_home> homes;
  ::setpwent();
  while (true) {
    // getpwent(3) tells its end from a failure only by errno.
    errno = 0;
    const passwd* entry = ::getpwent();
    if (entry == nullptr) break;
    if (entry->pw_dir != nullptr && entry->pw_dir[0] != '\0')
      homes.push_back({static_cast<unsigned>(entry->pw_uid), entry->pw_dir});
  }
  const int error = errno;
  ::endpwent();
  // A source with nothing more to give may say so with ENOENT.
  if (error == 0 || error == ENOENT) return homes;
  return host_error(error, "getpwent");
}

}  // namespace

result<std::vector<user_home>> read_user_homes() {
  while (true) {
    auto homes = read_user_homes_once();
    if (homes || homes.error() != EINTR) return homes;
  }
}

}  // namespace host
