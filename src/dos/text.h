// Text rules shared across the DOS layer and the run-time services above it.
#pragma once

#include <cstdint>
#include <string_view>

namespace dos {

// The line end of every DOS text: listings, messages, the error report.
inline constexpr std::string_view line_end = "\r\n";

// Byte order as DOSBox compares names (unsigned bytes, as strcmp):
// negative, zero or positive.
inline int compare_dos_bytes(std::string_view left, std::string_view right) {
  return left.compare(right);
}

// FNV-1a of text: a fixed hash, the same on every build and machine, for
// numbers that must stay stable (a volume serial, a report's segment).
constexpr std::uint32_t hash_text(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace dos
