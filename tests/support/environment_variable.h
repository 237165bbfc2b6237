// An environment variable set for one test and put back as it was after it,
// for what the programs a test starts inherit (the run's own settings are
// given to the code under test as values).
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace quendar_test {

class scoped_environment_variable {
 public:
  // value std::nullopt: the variable is unset for the test.
  scoped_environment_variable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* found = getenv(name_.c_str())) before_ = found;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    if (!value) unsetenv(name_.c_str());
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

}  // namespace quendar_test
