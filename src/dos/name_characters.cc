#include "dos/name_characters.h"

#include <string_view>

namespace dos {
namespace {

// The punctuation no DOS name holds; the blank and the dot are left out, as
// they separate a name's parts rather than being forbidden in a name.
constexpr std::string_view forbidden_punctuation = "\"*+,/:;<=>?[\\]|";
constexpr std::string_view path_and_wildcard_characters = "\\/:*?";
// The punctuation DOSBox takes as no part of a name it is asked for; "+",
// "*" and "?" it finds as they are.
constexpr std::string_view refused_by_dosbox = "\",:;<=>[\\]|";
// The bytes from 0x80 it finds.
constexpr std::string_view high_bytes_dosbox_finds = "\xA0\xBD\xE5\xF6\xFF";

constexpr bool is_in(std::string_view set, char c) {
  return set.find(c) != std::string_view::npos;
}

constexpr bool is_subset(std::string_view part, std::string_view whole) {
  for (const char c : part) {
    if (!is_in(whole, c)) return false;
  }
  return true;
}
static_assert(is_subset(path_and_wildcard_characters, forbidden_punctuation));

}  // namespace

bool is_control_code(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code < 0x20 || code == 0x7F;
}

bool is_refused_by_dosbox(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return !is_in(high_bytes_dosbox_finds, c);
  return is_control_code(c) || is_in(refused_by_dosbox, c);
}

bool is_path_or_wildcard_character(char c) {
  return is_in(path_and_wildcard_characters, c);
}

bool is_dos_name_character(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code > 0x20 && code < 0x7F && c != '.' && !is_in(forbidden_punctuation, c);
}

}  // namespace dos
