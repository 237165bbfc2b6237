// Who the process runs as, and the names of users, for judging who owns a
// folder before trusting it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/result.h"

namespace host {

// The effective user id (geteuid).
unsigned effective_user_id();

// The login name of user_id from the user database (getpwuid_r); nullopt
// when the database has none.
std::optional<std::string> find_user_name(unsigned user_id);

// A user as messages name one, shown safely: "nobody (uid 65534)", or
// "uid 4242" when the database has no name.
std::string describe_user(unsigned user_id);

// A user's home folder as the user database names it.
struct user_home {
  unsigned user_id = 0;
  std::string home_folder;  // as the database holds it, not resolved
};

// Every user's home folder in the user database, in its order, through
// getpwent(3) and so through every source NSS names; users without one left
// out. The error when the database cannot be read through. Not for two
// threads at once: getpwent keeps one position for the process (the run
// reads homes at its start, before any thread of its own is started); the
// database is closed again (endpwent) whatever the outcome.
result<std::vector<user_home>> read_user_homes();

}  // namespace host
