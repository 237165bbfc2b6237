// What the fuzz targets share: a check that stops the run on a broken
// property (libFuzzer keeps the input as a crash), and reading the input as
// a few numbers and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quendar_fuzz {

// Aborts with `what` when `holds` is false.
inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// The input taken from the front: a byte at a time, a text up to a
// separator byte, or all that is left.
struct input_reader {
  std::string_view rest;

  bool empty() const { return rest.empty(); }
  unsigned char take_byte() {
    if (rest.empty()) return 0;
    const auto byte = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    return byte;
  }
  // The text up to `separator` (taken, not returned) or the end.
  std::string_view take_until(char separator) {
    const std::size_t end = rest.find(separator);
    const std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return text;
  }
  std::string_view take_text(std::size_t count) {
    const std::string_view text = rest.substr(0, count);
    rest.remove_prefix(text.size());
    return text;
  }
};

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quendar_fuzz
