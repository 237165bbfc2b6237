#include "dos/name_characters.h"

#include <gtest/gtest.h>

#include <string_view>

namespace dos {
namespace {

// Each set as the sites that judged names wrote it out before the table was
// one: the name rules (an allow list), the area pass (a deny list), the
// redirection target and the program search (a literal each).
bool was_control_code(unsigned char code) {
  return code < 0x20 || code == 0x7F;
}

bool is_in(std::string_view set, unsigned char code) {
  return set.find(static_cast<char>(code)) != std::string_view::npos;
}

bool was_dos_name_character(unsigned char code) {
  return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ||
         (code >= '0' && code <= '9') || (code != 0 && is_in("!#$%&'()-@^_`{}~", code));
}

// What DOSBox answered through INT 21h for "A" + the byte + "B" (and the
// byte first, and in an extension): found, or "path not found".
bool was_refused_by_dosbox(unsigned char code) {
  if (code >= 0x80)
    return code != 0xA0 && code != 0xBD && code != 0xE5 && code != 0xF6 && code != 0xFF;
  return was_control_code(code) || is_in("\",:;<=>[\\]|", code);
}

bool was_path_or_wildcard(unsigned char code) {
  return is_in("\\/:*?", code);
}

struct character_set_case {
  const char* name;
  bool (*judge)(char c);
  bool (*expected)(unsigned char code);
};

TEST(name_characters, each_set_holds_the_bytes_its_sites_used) {
  const character_set_case cases[] = {
      {"control code", is_control_code, was_control_code},
      {"DOS name character", is_dos_name_character, was_dos_name_character},
      {"refused by DOSBox", is_refused_by_dosbox, was_refused_by_dosbox},
      {"path or wildcard", is_path_or_wildcard_character, was_path_or_wildcard},
  };
  for (const character_set_case& c : cases) {
    for (int code = 0; code < 256; ++code) {
      EXPECT_EQ(c.judge(static_cast<char>(code)), c.expected(static_cast<unsigned char>(code)))
          << c.name << ", byte " << code;
    }
  }
}

}  // namespace
}  // namespace dos
