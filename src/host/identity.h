// Who the process runs as, and the names of users, for judging who owns a
// folder before trusting it.
#pragma once

#include <optional>
#include <string>

namespace host {

// The effective user id (geteuid).
unsigned effective_user_id();

// The login name of user_id from the user database (getpwuid_r); nullopt
// when the database has none.
std::optional<std::string> find_user_name(unsigned user_id);

}  // namespace host
