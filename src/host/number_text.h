// Numbers written as text, read one way for every layer.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

namespace host {

// Reads the whole of text as a number in base: false, leaving number as it
// was, for empty text, anything but digits (an unsigned Number takes no
// sign) or a value Number cannot hold.
template <typename Number>
bool read_number(std::string_view text, Number& number, int base = 10) {
  Number read{};
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), read, base);
  if (error != std::errc{} || stop != text.data() + text.size()) return false;
  number = read;
  return true;
}

}  // namespace host
