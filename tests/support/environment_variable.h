// An environment variable set for one test and put back as it was after it,
// for what the programs a test starts inherit (the run's own settings are
// given to the code under test as values); and the host's local time zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace quendar_test {

// Sets (value) or unsets (std::nullopt) the variable name; a failure throws.
inline void set_environment_variable(const std::string& name,
                                     const std::optional<std::string>& value) {
  if ((value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str())) != 0) {
    throw std::system_error(errno, std::generic_category(), "setenv " + name);
  }
}

class scoped_environment_variable {
 public:
  // value std::nullopt: the variable is unset for the test.
  scoped_environment_variable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* found = getenv(name_.c_str())) before_ = found;
    set_environment_variable(name_, value);
  }
  scoped_environment_variable(const scoped_environment_variable&) = delete;
  scoped_environment_variable& operator=(const scoped_environment_variable&) = delete;
  ~scoped_environment_variable() {
    if (before_) setenv(name_.c_str(), before_->c_str(), 1);
    if (!before_) unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// Makes the host's local time that of zone (a TZ value such as "UTC0") for
// the rest of the run, as the clock calls read it.
inline void use_time_zone(const std::string& zone) {
  set_environment_variable("TZ", zone);
  tzset();
}

}  // namespace quendar_test
