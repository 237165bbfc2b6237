// Which error a service raised through the one fatal path.
#pragma once

#include <functional>
#include <optional>

#include "runtime/error_catalogue.h"

namespace quendar_test {

// Runs `action` and returns the number of the run_failure it raised; 0 when
// it returned without raising one.
inline int raised_by(const std::function<void()>& action) {
  try {
    action();
  } catch (const runtime::run_failure& failure) {
    return failure.number;
  }
  return 0;
}

// Runs `action` and returns the run_failure it raised, with its host side;
// none when it returned without raising one.
inline std::optional<runtime::run_failure> failure_raised_by(const std::function<void()>& action) {
  try {
    action();
  } catch (const runtime::run_failure& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace quendar_test
