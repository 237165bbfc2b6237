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

// A user as messages name one, shown safely: "nobody (uid 65534)", or
// "uid 4242" when the database has no name.
std::string describe_user(unsigned user_id);

}  // namespace host
