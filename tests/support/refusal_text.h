// A refusal as a test compares it: its text, or none when the step was done.
#pragma once

#include <optional>
#include <string>

#include "host/result.h"

namespace quendar_test {

inline std::optional<std::string> refusal_text(const std::optional<host::refusal>& refusal) {
  if (!refusal) return std::nullopt;
  return refusal->text;
}

}  // namespace quendar_test
